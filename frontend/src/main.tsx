// The page's entry: mounts the application, or the scripted demonstration on "?demo=1", inside the
// start-up error boundary. The demonstration is loaded only when asked for: until it arrives the
// page stays as blank as it was before the entry ran.
import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { StartupErrorBoundary } from "./views/startup/StartupErrorBoundary";
import { markAppReady } from "./views/startup/startupGates";
import "./style.css";

const DemoApp = lazy(() => import("./views/demo/DemoApp").then((module) => ({ default: module.DemoApp })));

const root = document.getElementById("root");
if (!root) throw new Error("Unable to find root element");

const demoMode = new URLSearchParams(window.location.search).get("demo") === "1";
markAppReady(demoMode);

createRoot(root).render(
  <StrictMode>
    <StartupErrorBoundary>
      {demoMode ? (
        <Suspense fallback={null}>
          <DemoApp />
        </Suspense>
      ) : (
        <App />
      )}
    </StartupErrorBoundary>
  </StrictMode>,
);
