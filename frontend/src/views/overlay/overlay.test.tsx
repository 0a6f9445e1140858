import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle } from "../../bridge/testing/fakeNative";
import { NOTHING_PLACED_NOTE } from "../../state/useModelDownload";
import { ModelDownloadOverlay } from "./ModelDownloadOverlay";

let native: FakeNative;
const notify = vi.fn();

beforeEach(() => {
  native = new FakeNative().install();
  notify.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  native.uninstall();
  vi.restoreAllMocks();
});

async function flush() {
  await act(async () => settle());
}

const emit = (payload: unknown) => act(() => native.emit("model-download-state", payload));

describe("ModelDownloadOverlay", () => {
  it("shows the checking card until the models are found present, then nothing", async () => {
    native.hold("models_need_download");
    const { container } = render(<ModelDownloadOverlay notify={notify} />);
    expect(screen.getByText("Checking for speech models...")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    await flush();
    expect(native.commandNames()).toEqual(["models_need_download"]);
    expect(native.listenOrder).toEqual(["model-download-state", "models-need-download"]);
    native.heldCalls("models_need_download")[0].resolve(false);
    await flush();
    expect(container.innerHTML).toBe("");
    expect(notify).not.toHaveBeenCalled();
  });

  it("follows a whole download from the button to Complete", async () => {
    native.answer("models_need_download", true).hold("download_models");
    const { container } = render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    expect(screen.getByRole("heading", { name: "Download Speech Models" })).toBeTruthy();
    expect(screen.getByText(/~465 MB/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Download Models" }));
    expect(screen.getByText("Checking available models...")).toBeTruthy();
    expect(screen.getByText("Please keep the app open during download")).toBeTruthy();
    expect(notify).toHaveBeenLastCalledWith("Model download started", "Downloading speech models...");
    expect(native.callsOf("download_models")).toHaveLength(1);

    emit({ type: "FetchingManifest" });
    emit({ type: "CheckingLocal" });
    expect(screen.getByText("Checking local cache...")).toBeTruthy();
    emit({
      type: "Downloading",
      data: { model_name: "Parakeet TDT", file_name: "model.tar.bz2", bytes_downloaded: 204_800_000, total_bytes: 487_587_840, percentage: 42, speed_bps: 2_621_440 },
    });
    const bar = screen.getByRole("progressbar", { name: "Parakeet TDT" });
    expect(bar.getAttribute("aria-valuenow")).toBe("42");
    expect((bar.firstElementChild as HTMLElement).style.width).toBe("42%");
    expect(screen.getByText("42%")).toBeTruthy();
    expect(screen.getByText("model.tar.bz2")).toBeTruthy();
    expect(screen.getByText("195.3 MB / 465.0 MB")).toBeTruthy();
    expect(screen.getByText("2.5 MB/s")).toBeTruthy();
    emit({ type: "Verifying", data: { file_name: "model.tar.bz2" } });
    expect(screen.getByText("Verifying model.tar.bz2...")).toBeTruthy();
    emit({ type: "Extracting", data: { file_name: "model.tar.bz2" } });
    expect(screen.getByText("Extracting model.tar.bz2...")).toBeTruthy();
    expect(screen.getByText("This may take a moment...")).toBeTruthy();
    emit({ type: "Complete" });
    expect(container.innerHTML).toBe("");
    expect(notify).toHaveBeenLastCalledWith("Models ready", "Speech models downloaded successfully.");
    native.heldCalls("download_models")[0].resolve(null);
    await flush();
    expect(container.innerHTML).toBe("");
  });

  it("shows a file failure once as a state with a notification, then as the rejection; retry starts again", async () => {
    native.answer("models_need_download", true).reject("download_models", "Checksum mismatch for vad.onnx: expected aa, got bb");
    render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Download Models" }));
    emit({ type: "Error", data: "Checksum mismatch for vad.onnx: expected aa, got bb" });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Download failedChecksum mismatch for vad.onnx: expected aa, got bb");
    expect(notify.mock.calls.map(([title]) => title)).toEqual(["Model download started", "Model download failed"]);
    expect(screen.queryByText("Please keep the app open during download")).toBeNull();

    native.hold("download_models");
    fireEvent.click(screen.getByRole("button", { name: "Retry Download" }));
    expect(screen.queryByText(/~465 MB/)).toBeNull();
    expect(screen.getByText("Checking available models...")).toBeTruthy();
    expect(notify).toHaveBeenLastCalledWith("Model download started", "Downloading speech models...");
    expect(native.callsOf("download_models")).toHaveLength(2);
  });

  it("shows a manifest failure from the rejection alone, without a notification", async () => {
    native.answer("models_need_download", true).reject("download_models", "Failed to fetch manifest: HTTP 404");
    render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Download Models" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Failed to fetch manifest: HTTP 404");
    expect(notify.mock.calls.map(([title]) => title)).toEqual(["Model download started"]);
  });

  it("beside a failed download offers the files placed by hand: the folder, opened on request, and a check that ends the card", async () => {
    const reason = "Failed to fetch manifest: error sending request for url (https://x/manifest.json): Could not resolve host: x";
    native
      .answer("models_need_download", true)
      .reject("download_models", reason)
      .answer("get_models_folder", "/home/u/.glimmer-drift/models")
      .reject("open_models_folder", "Could not open the models folder: no handler")
      .answer("check_models_again", true);
    const { container } = render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    expect(screen.queryByTestId("hand-placement")).toBeNull();
    expect(native.callsOf("get_models_folder")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Download Models" }));
    await flush();
    // The card's own texts stay; the hand placement comes below them.
    expect(screen.getByRole("alert").textContent).toContain(reason);
    expect(screen.getByRole("button", { name: "Retry Download" })).toBeTruthy();
    expect(screen.getByTestId("hand-placement").textContent).toContain("place the model files by hand");
    expect(screen.getByTestId("models-folder").textContent).toBe("/home/u/.glimmer-drift/models");

    fireEvent.click(screen.getByRole("button", { name: "Open Folder" }));
    await flush();
    expect(native.callsOf("open_models_folder")).toHaveLength(1);
    expect(screen.getByText("Could not open the models folder: no handler")).toBeTruthy();

    // Nothing placed yet: the card stays and says so.
    fireEvent.click(screen.getByRole("button", { name: "Check Again" }));
    expect(screen.getByRole("button", { name: "Checking..." })).toBeTruthy();
    await flush();
    expect(screen.getByText(NOTHING_PLACED_NOTE)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain(reason);

    // Placed: the card goes, and a later event for another reason brings the download card, not the old error.
    native.answer("check_models_again", false);
    fireEvent.click(screen.getByRole("button", { name: "Check Again" }));
    await flush();
    expect(native.callsOf("check_models_again")).toHaveLength(2);
    expect(container.innerHTML).toBe("");
    act(() => native.emit("models-need-download", null));
    expect(screen.getByRole("button", { name: "Download Models" })).toBeTruthy();
  });

  it("shows the download card at once on the event, and a late answer changes nothing", async () => {
    native.hold("models_need_download");
    render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    act(() => native.emit("models-need-download", null));
    expect(screen.getByRole("button", { name: "Download Models" })).toBeTruthy();
    native.heldCalls("models_need_download")[0].resolve(true);
    await flush();
    expect(screen.getByRole("button", { name: "Download Models" })).toBeTruthy();
  });

  it("hides on a Complete that arrives before the answer", async () => {
    native.hold("models_need_download");
    const { container } = render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    emit({ type: "Complete" });
    expect(container.innerHTML).toBe("");
  });

  it("shows a failed start-up question as a failed check that can be asked again, instead of covering the window", async () => {
    native.reject("models_need_download", "bridge went away");
    const { container } = render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    expect(console.error).toHaveBeenCalledWith("Failed to check model status:", "bridge went away");
    const alert = screen.getByRole("alert").textContent;
    expect(alert).toContain("Model check failed");
    expect(alert).not.toContain("Download failed");
    expect(alert).toContain("Failed to check model status: bridge went away");
    native.answer("models_need_download", false);
    fireEvent.click(screen.getByRole("button", { name: "Check Again" }));
    await flush();
    expect(native.callsOf("models_need_download")).toHaveLength(2);
    expect(container.innerHTML).toBe("");
  });

  it("while the model check keeps failing, the download can still be started from the card", async () => {
    native.reject("models_need_download", "bridge went away").hold("download_models");
    render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Check Again" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Download Models" }));
    await flush();
    expect(native.callsOf("download_models")).toHaveLength(1);
    expect(screen.getByText("Checking available models...")).toBeTruthy();
    native.heldCalls("download_models")[0].reject("Failed to fetch manifest: HTTP 503");
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Download failed");
    expect(screen.getByRole("button", { name: "Retry Download" })).toBeTruthy();
  });

  it("renews its state subscription when notify changes, and ends both when it goes", async () => {
    native.answer("models_need_download", true);
    const { rerender, unmount } = render(<ModelDownloadOverlay notify={notify} />);
    await flush();
    const other = vi.fn();
    rerender(<ModelDownloadOverlay notify={other} />);
    await flush();
    expect(native.listenerCount("model-download-state")).toBe(1);
    emit({ type: "Error", data: "Download failed: HTTP 500" });
    expect(other).toHaveBeenCalledWith("Model download failed", "Download failed: HTTP 500");
    expect(notify).not.toHaveBeenCalled();
    unmount();
    await flush();
    expect(native.listenerCount("model-download-state")).toBe(0);
    expect(native.listenerCount("models-need-download")).toBe(0);
  });

  describe("is modal while it stands", () => {
    function renderBetween() {
      return render(
        <>
          <div data-testid="guide">
            <button type="button">Skip guide</button>
          </div>
          <ModelDownloadOverlay notify={notify} />
          <main data-testid="main">
            <button type="button">Start Recording</button>
          </main>
        </>,
      );
    }
    const beneath = () => [screen.getByTestId("guide"), screen.getByTestId("main")].map((element) => element.hasAttribute("inert"));
    const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", code: "Tab", shiftKey });

    it("makes what lies beneath inert and takes the focus, from the checking card to the download card", async () => {
      native.hold("models_need_download");
      renderBetween();
      expect(beneath()).toEqual([true, true]);
      expect(screen.getByTestId("model-check-overlay").contains(document.activeElement)).toBe(true);
      native.heldCalls("models_need_download")[0].resolve(true);
      await flush();
      expect(beneath()).toEqual([true, true]);
      const download = screen.getByRole("button", { name: "Download Models" });
      expect(document.activeElement).toBe(download);
      // The card's only control keeps the focus: Tab goes nowhere beneath.
      tab();
      expect(document.activeElement).toBe(download);
      tab(true);
      expect(document.activeElement).toBe(download);
    });

    it("Tab cycles within the card's controls in both directions", async () => {
      native.reject("models_need_download", "bridge went away");
      renderBetween();
      await flush();
      const [checkAgain, download] = ["Check Again", "Download Models"].map((name) => screen.getByRole("button", { name }));
      expect(document.activeElement).toBe(checkAgain);
      tab();
      expect(document.activeElement).toBe(download);
      tab();
      expect(document.activeElement).toBe(checkAgain);
      tab(true);
      expect(document.activeElement).toBe(download);
    });

    it("keeps the focus in the card when its control goes, and gives everything back when the models are there", async () => {
      native.answer("models_need_download", true).hold("download_models");
      renderBetween();
      await flush();
      fireEvent.click(screen.getByRole("button", { name: "Download Models" }));
      await flush();
      expect(screen.getByTestId("model-download-overlay").contains(document.activeElement)).toBe(true);
      emit({ type: "Complete" });
      expect(beneath()).toEqual([false, false]);
    });

    it("makes an element that appears beside it without it drawing again inert, and gives it back when it goes", async () => {
      native.hold("models_need_download");
      const { container } = renderBetween();
      const late = document.createElement("section");
      late.innerHTML = '<button type="button">Continue to setup</button>';
      container.append(late);
      await act(async () => {});
      expect(late.hasAttribute("inert")).toBe(true);
      expect(screen.getByTestId("model-check-overlay").contains(document.activeElement)).toBe(true);
      native.heldCalls("models_need_download")[0].resolve(false);
      await flush();
      expect([late.hasAttribute("inert"), ...beneath()]).toEqual([false, false, false]);
    });

    it("never showing, it leaves the page alone", async () => {
      native.answer("models_need_download", false);
      renderBetween();
      await flush();
      expect(beneath()).toEqual([false, false]);
    });
  });
});
