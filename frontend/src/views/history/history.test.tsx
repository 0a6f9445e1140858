import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../../bridge/types";
import { HistoryAndSettingsPanel } from "./HistoryAndSettingsPanel";
import { HistoryList, type HistoryListProps } from "./HistoryList";

const NOW = 1_800_000_000_000;

const entries: HistoryEntry[] = [
  { id: 7, text: "imported words", createdAt: NOW - 5 * 60_000, sourceType: "imported_file", sourceName: "memo.m4a", durationMs: 90_000 },
  { id: 6, text: "x".repeat(151), createdAt: NOW - 3 * 3_600_000, sourceType: "microphone", sourceName: null, durationMs: null },
  { id: 5, text: "no name", createdAt: NOW - 2 * 86_400_000, sourceType: "imported_file", sourceName: "", durationMs: 0 },
];

function listProps(overrides: Partial<HistoryListProps> = {}): HistoryListProps {
  return {
    entries: [],
    isLoading: false,
    error: null,
    searchQuery: "",
    onSearchChange: vi.fn(),
    onCopyEntry: vi.fn(async () => true),
    onDeleteEntry: vi.fn(async () => true),
    ...overrides,
  };
}

const rowTexts = () =>
  screen.getAllByRole("listitem").map((row) => Array.from(row.querySelectorAll("p")[0].children).map((item) => item.textContent));

describe("HistoryList", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each<[string, Partial<HistoryListProps>, string[]]>([
    ["first load", { isLoading: true }, ["Loading history…"]],
    ["empty", {}, ["Transcription history will appear here."]],
    ["empty search", { searchQuery: "   " }, ["No matches for that search."]],
    ["failed load without entries", { error: "Query failed: disk I/O error" }, ["Failed to load history: Query failed: disk I/O error"]],
    ["failed load while loading", { error: "Lock error: poisoned", isLoading: true }, ["Loading history…", "Failed to load history: Lock error: poisoned"]],
  ])("shows the %s state", (_, overrides, texts) => {
    render(<HistoryList {...listProps(overrides)} />);
    const shown = ["Loading history…", "Transcription history will appear here.", "No matches for that search."]
      .filter((text) => screen.queryByText(text))
      .concat(screen.queryByRole("alert")?.textContent ?? []);
    expect(shown).toEqual(texts);
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("never shows the loading text above entries, and shows an error above kept entries", () => {
    render(<HistoryList {...listProps({ entries, isLoading: true, error: "Query failed: busy" })} />);
    expect(screen.queryByText("Loading history…")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Failed to load history: Query failed: busy");
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
  });

  it("tells each row's source, duration and age, and shortens long texts", () => {
    render(<HistoryList {...listProps({ entries })} />);
    expect(rowTexts()).toEqual([["memo.m4a", "1 m 30 s", "5m ago"], ["Microphone", "3h ago"], ["Imported file", "2d ago"]]);
    expect(screen.getByText(`${"x".repeat(150)}…`)).toBeTruthy();
    expect(screen.getAllByRole("listitem")[0].querySelector("time")).toBeTruthy();
  });

  it("lists a row whose time lies outside the date range (a damaged database) and the rows after it", () => {
    const damaged: HistoryEntry[] = [
      { ...entries[0], id: 9, createdAt: 9.2e18 },
      { ...entries[0], id: 8, createdAt: -9_007_199_254_740_991 },
      entries[1],
    ];
    render(<HistoryList {...listProps({ entries: damaged })} />);
    expect(rowTexts()).toEqual([["memo.m4a", "1 m 30 s", "Just now"], ["memo.m4a", "1 m 30 s", "Recently"], ["Microphone", "3h ago"]]);
    const times = screen.getAllByRole("listitem").map((row) => row.querySelector("time")?.getAttribute("datetime"));
    expect(times).toEqual([null, null, new Date(entries[1].createdAt).toISOString()]);
  });

  it("passes every edit of the search box and offers a clear button while it holds text", () => {
    const onSearchChange = vi.fn();
    const { rerender } = render(<HistoryList {...listProps({ onSearchChange })} />);
    const box = screen.getByRole("textbox", { name: "Search transcriptions" }) as HTMLInputElement;
    expect(box.placeholder).toBe("Search history…");
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
    fireEvent.change(box, { target: { value: "memo" } });
    expect(onSearchChange).toHaveBeenLastCalledWith("memo");
    rerender(<HistoryList {...listProps({ onSearchChange, searchQuery: " " })} />);
    const clear = screen.getByRole("button", { name: "Clear search" });
    expect(clear.querySelector("title")?.textContent).toBe("Clear search");
    fireEvent.click(clear);
    expect(onSearchChange).toHaveBeenLastCalledWith("");
  });

  it("keeps a row's Copied across a reload that keeps its entry, for 2 s from the first copy", async () => {
    const onCopyEntry = vi.fn(async () => true);
    const { rerender } = render(<HistoryList {...listProps({ entries, onCopyEntry })} />);
    const firstRow = () => screen.getAllByRole("listitem")[0];
    await act(async () => fireEvent.click(within(firstRow()).getByRole("button", { name: "Copy transcription" })));
    expect(onCopyEntry).toHaveBeenCalledWith(entries[0]);
    expect(within(firstRow()).getByRole("button", { name: "Copy transcription" }).textContent).toBe("✓Copied");
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(within(firstRow()).getByRole("button", { name: "Copy transcription" })));
    rerender(<HistoryList {...listProps({ entries: [...entries], onCopyEntry })} />);
    await act(async () => vi.advanceTimersByTime(499));
    expect(within(firstRow()).getByRole("button", { name: "Copy transcription" }).textContent).toBe("✓Copied");
    await act(async () => vi.advanceTimersByTime(1));
    expect(within(firstRow()).getByRole("button", { name: "Copy transcription" }).textContent).toBe("Copy");
  });

  it("shows nothing after a failed copy", async () => {
    render(<HistoryList {...listProps({ entries, onCopyEntry: async () => false })} />);
    const copy = screen.getAllByRole("button", { name: "Copy transcription" })[1];
    await act(async () => fireEvent.click(copy));
    expect(copy.textContent).toBe("Copy");
  });

  it("disables Delete while the deletion runs and gives it back when it fails", async () => {
    let settle: (done: boolean) => void = () => {};
    const onDeleteEntry = vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve)));
    render(<HistoryList {...listProps({ entries, onDeleteEntry })} />);
    const remove = screen.getAllByRole("button", { name: "Delete transcription" })[2] as HTMLButtonElement;
    fireEvent.click(remove);
    expect(onDeleteEntry).toHaveBeenCalledWith(5);
    expect(remove.textContent).toBe("Deleting…");
    expect(remove.disabled).toBe(true);
    await act(async () => settle(false));
    expect(remove.textContent).toBe("Delete");
    expect(remove.disabled).toBe(false);
  });
});

describe("HistoryAndSettingsPanel", () => {
  afterEach(cleanup);

  it("marks the active tab and reports every click, the active tab's too", () => {
    const onChangeTab = vi.fn();
    const tabs = [
      { id: "history", label: "History" },
      { id: "system", label: "Settings" },
    ];
    render(
      <HistoryAndSettingsPanel tabs={tabs} activePanel="system" onChangeTab={onChangeTab}>
        <p>content</p>
      </HistoryAndSettingsPanel>,
    );
    const region = screen.getByRole("region", { name: "History and settings" });
    const shown = within(region).getAllByRole("tab").map((tab) => [tab.textContent, tab.getAttribute("aria-selected")]);
    expect(shown).toEqual([
      ["History", "false"],
      ["Settings", "true"],
    ]);
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    fireEvent.click(screen.getByRole("tab", { name: "History" }));
    expect(onChangeTab.mock.calls).toEqual([["system"], ["history"]]);
    expect(within(region).getByText("content")).toBeTruthy();
  });
});
