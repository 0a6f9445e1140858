/// <reference types="vite/client" />

// The address of the online setup guide, a build setting; the repository carries none.
interface ImportMetaEnv {
  readonly VITE_QUILL_SETUP_GUIDE_URL?: string;
}
