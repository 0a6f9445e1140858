// Replaces the whole interface with a short explanation when rendering it fails.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { markAppReady } from "./startupGates";

interface State {
  hasError: boolean;
}

export class StartupErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { hasError: false };

  static getDerivedStateFromError(): State {
    return { hasError: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    markAppReady(true);
    console.error("Renderer startup failed", error, info.componentStack);
  }

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div className="mx-auto flex min-h-screen w-full max-w-[720px] items-center justify-center p-6">
        <div className="glass-panel w-full max-w-md p-8 text-center" role="alert">
          <h1 className="font-serif text-3xl text-[var(--p-navy)]">Quillotrane</h1>
          <p className="mt-3 text-[var(--p-text)]">The desktop interface failed to start correctly.</p>
          <p className="mt-2 text-[var(--p-text-light)] text-sm">
            Please reopen the app. If this keeps happening, use the tray menu to send the error log.
          </p>
        </div>
      </div>
    );
  }
}
