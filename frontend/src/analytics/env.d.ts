/// <reference types="vite/client" />

// Build settings of the analytics client, read from the environment when the page is built. Both
// are empty unless the build sets them, and empty means the page never sends a capture.
interface ImportMetaEnv {
  readonly VITE_QUILL_ANALYTICS_KEY?: string;
  readonly VITE_QUILL_ANALYTICS_HOST?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
