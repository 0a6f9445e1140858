import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../../bridge/types";
import { HistoryAndSettingsPanel } from "./HistoryAndSettingsPanel";
import { HistoryList, PAGE_ROWS, type HistoryListProps } from "./HistoryList";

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
    await act(async () => fireEvent.click(within(firstRow()).getByRole("button", { name: /^(Copy|Copied) imported words$/ })));
    expect(onCopyEntry).toHaveBeenCalledWith(entries[0]);
    expect(within(firstRow()).getByRole("button", { name: /^(Copy|Copied) imported words$/ }).textContent).toBe("✓Copied");
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(within(firstRow()).getByRole("button", { name: /^(Copy|Copied) imported words$/ })));
    rerender(<HistoryList {...listProps({ entries: [...entries], onCopyEntry })} />);
    await act(async () => vi.advanceTimersByTime(499));
    expect(within(firstRow()).getByRole("button", { name: /^(Copy|Copied) imported words$/ }).textContent).toBe("✓Copied");
    await act(async () => vi.advanceTimersByTime(1));
    expect(within(firstRow()).getByRole("button", { name: /^(Copy|Copied) imported words$/ }).textContent).toBe("Copy");
  });

  it("shows nothing after a failed copy", async () => {
    render(<HistoryList {...listProps({ entries, onCopyEntry: async () => false })} />);
    const copy = screen.getAllByRole("button", { name: /^Copy x+…$/ })[0];
    await act(async () => fireEvent.click(copy));
    expect(copy.textContent).toBe("Copy");
  });

  it("keeps Delete focused but busy while the deletion runs and gives it back when it fails", async () => {
    let settle: (done: boolean) => void = () => {};
    const onDeleteEntry = vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve)));
    render(<HistoryList {...listProps({ entries, onDeleteEntry })} />);
    const remove = screen.getByRole("button", { name: "Delete no name" }) as HTMLButtonElement;
    remove.focus();
    fireEvent.click(remove);
    expect(onDeleteEntry).toHaveBeenCalledWith(5);
    expect(remove.textContent).toBe("Deleting…");
    expect(remove.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(remove);
    fireEvent.click(remove);
    expect(onDeleteEntry).toHaveBeenCalledTimes(1);
    await act(async () => settle(false));
    expect(remove.textContent).toBe("Delete");
    expect(remove.getAttribute("aria-disabled")).toBeNull();
  });

  it("names each row's buttons by the row's text, Copied included", async () => {
    render(<HistoryList {...listProps({ entries })} />);
    const names = (action: string) =>
      screen.getAllByRole("listitem").map((row) => within(row).getAllByRole("button")[action === "copy" ? 0 : 1]);
    expect(names("copy").map((button) => button.textContent)).toEqual(["Copy", "Copy", "Copy"]);
    expect(screen.getByRole("button", { name: "Copy imported words" })).toBe(names("copy")[0]);
    expect(screen.getByRole("button", { name: `Delete ${"x".repeat(150)}…` })).toBe(names("delete")[1]);
    await act(async () => fireEvent.click(names("copy")[2]));
    expect(screen.getByRole("button", { name: "Copied no name" })).toBe(names("copy")[2]);
  });

  it.each<[string, number, string]>([
    // name, index of the deleted row, where the focus goes once it has gone
    ["a middle row hands the focus to the row that takes its place", 1, "Delete no name"],
    ["the last row hands it to the row above", 2, `Delete ${"x".repeat(150)}…`],
  ])("%s", async (_, index, next) => {
    const onDeleteEntry = vi.fn(async () => true);
    const { rerender } = render(<HistoryList {...listProps({ entries, onDeleteEntry })} />);
    const remove = screen.getAllByRole("listitem")[index].querySelector<HTMLButtonElement>('[data-action="delete"]')!;
    remove.focus();
    await act(async () => fireEvent.click(remove));
    rerender(<HistoryList {...listProps({ entries: entries.filter((_, at) => at !== index), onDeleteEntry })} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: next }));
  });

  it("gives the focus to the search box when the last row is deleted or the search is cleared", async () => {
    const onSearchChange = vi.fn();
    const one = [entries[0]];
    const { rerender } = render(<HistoryList {...listProps({ entries: one, searchQuery: "imp", onSearchChange })} />);
    const box = screen.getByRole("textbox", { name: "Search transcriptions" });
    screen.getByRole("button", { name: "Delete imported words" }).focus();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete imported words" })));
    rerender(<HistoryList {...listProps({ entries: [], searchQuery: "imp", onSearchChange })} />);
    expect(document.activeElement).toBe(box);

    rerender(<HistoryList {...listProps({ entries: one, searchQuery: "imp", onSearchChange })} />);
    const clear = screen.getByRole("button", { name: "Clear search" });
    clear.focus();
    fireEvent.click(clear);
    rerender(<HistoryList {...listProps({ entries: one, searchQuery: "", onSearchChange })} />);
    expect(document.activeElement).toBe(box);
  });

  it("leaves the focus alone when the user moved on before the row went", async () => {
    const onDeleteEntry = vi.fn(async () => true);
    const { rerender } = render(<HistoryList {...listProps({ entries, onDeleteEntry })} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete imported words" })));
    const box = screen.getByRole("textbox", { name: "Search transcriptions" });
    box.focus();
    rerender(<HistoryList {...listProps({ entries: entries.slice(1), onDeleteEntry })} />);
    expect(document.activeElement).toBe(box);
  });

  it("gives user text its own direction and lets a name with no break wrap", () => {
    const hebrew: HistoryEntry = { ...entries[0], id: 1, text: "שלום עולם.", sourceName: "_".repeat(169) };
    render(<HistoryList {...listProps({ entries: [hebrew] })} />);
    const text = screen.getByText("שלום עולם.");
    const source = screen.getByText("_".repeat(169));
    expect([text.getAttribute("dir"), source.getAttribute("dir")]).toEqual(["auto", "auto"]);
    expect(source.className).toContain("[overflow-wrap:anywhere]");
    expect(screen.getByRole("textbox", { name: "Search transcriptions" }).getAttribute("dir")).toBe("auto");
  });

  it("draws a long history a page at a time, keeping every entry reachable", () => {
    const many: HistoryEntry[] = Array.from({ length: 2 * PAGE_ROWS + 5 }, (_, at) => ({ ...entries[0], id: 1000 - at, text: `row ${at}` }));
    const { rerender } = render(<HistoryList {...listProps({ entries: many, searchQuery: "row" })} />);
    const drawn = () => screen.getAllByRole("listitem").length;
    expect(drawn()).toBe(PAGE_ROWS);
    // Tabbing into the last rows of a page draws the next one.
    fireEvent.focus(screen.getAllByRole("listitem")[PAGE_ROWS - 1].querySelector("button")!);
    expect(drawn()).toBe(2 * PAGE_ROWS);
    fireEvent.focus(screen.getAllByRole("listitem")[2 * PAGE_ROWS - 1].querySelector("button")!);
    expect(drawn()).toBe(2 * PAGE_ROWS + 5);
    expect(screen.queryByTestId("history-more")).toBeNull();
    expect(screen.getAllByRole("listitem").at(-1)?.textContent).toContain(`row ${2 * PAGE_ROWS + 4}`);
    // A new search starts from its first page again.
    rerender(<HistoryList {...listProps({ entries: many.slice(1), searchQuery: "ro" })} />);
    expect(drawn()).toBe(PAGE_ROWS);
    expect(screen.getByTestId("history-more")).toBeTruthy();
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
