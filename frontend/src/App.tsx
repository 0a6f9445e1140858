// A first page that proves the whole road from the page to the native side and back; the real
// views replace it.
import { useState } from "react";
import { invoke } from "./bridge/native";

type Status = { kind: "idle" } | { kind: "loading" } | { kind: "done"; text: string } | { kind: "failed"; text: string };

export function App() {
  const [status, setStatus] = useState<Status>({ kind: "idle" });

  const loadSettings = async () => {
    setStatus({ kind: "loading" });
    try {
      const settings = await invoke("get_settings");
      setStatus({ kind: "done", text: JSON.stringify(settings) });
    } catch (error) {
      setStatus({ kind: "failed", text: String(error) });
    }
  };

  const line =
    status.kind === "idle"
      ? "Ready"
      : status.kind === "loading"
        ? "Loading settings..."
        : status.kind === "done"
          ? status.text
          : `Error: ${status.text}`;

  return (
    <main className="glass-panel w-full max-w-[720px] p-6">
      <h1 className="text-3xl text-[var(--p-navy)]">Quillotrane</h1>
      <p role="status" className="mt-2 text-sm text-[var(--p-text-light)] break-all">
        {line}
      </p>
      <button
        type="button"
        className="mt-4 rounded-full bg-[var(--p-navy)] px-5 py-2 font-medium text-white hover:bg-[var(--p-navy-mid)] disabled:opacity-50"
        disabled={status.kind === "loading"}
        onClick={loadSettings}
      >
        Load settings
      </button>
    </main>
  );
}
