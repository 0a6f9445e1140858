import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { initialWarmupStatus } from "./warmupStatus";
import { useWarmupStatus } from "./useWarmupStatus";

afterEach(cleanup);

describe("useWarmupStatus", () => {
  it("folds payloads close together in arrival order with one stable update function", () => {
    const { result } = renderHook(() => useWarmupStatus());
    const update = result.current.updateWarmupState;
    act(() => {
      update({ message: "Checking for models...", progress: 0, state: "warming" });
      update({ message: "Sherpa model assets verified.", progress: 95, state: "warming" });
      update("Sherpa model ready.");
    });
    expect(result.current.warmupStatus).toEqual({ state: "warming", progress: 95, message: "Sherpa model ready." });
    expect(result.current.updateWarmupState).toBe(update);
  });

  it("ignores an empty payload and keeps the same record when nothing changes", () => {
    const { result } = renderHook(() => useWarmupStatus());
    act(() => {
      result.current.updateWarmupState("");
      result.current.updateWarmupState(null);
      result.current.updateWarmupState(undefined);
    });
    expect(result.current.warmupStatus).toBe(initialWarmupStatus);
  });
});
