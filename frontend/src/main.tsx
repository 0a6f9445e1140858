// The page's entry: mounts the application, or the scripted demonstration on "?demo=1", inside the
// start-up error boundary.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { DemoApp } from "./views/demo/DemoApp";
import { StartupErrorBoundary } from "./views/startup/StartupErrorBoundary";
import { markAppReady } from "./views/startup/startupGates";
import "./style.css";

const root = document.getElementById("root");
if (!root) throw new Error("Unable to find root element");

const demoMode = new URLSearchParams(window.location.search).get("demo") === "1";
markAppReady(demoMode);

createRoot(root).render(
  <StrictMode>
    <StartupErrorBoundary>{demoMode ? <DemoApp /> : <App />}</StartupErrorBoundary>
  </StrictMode>,
);
