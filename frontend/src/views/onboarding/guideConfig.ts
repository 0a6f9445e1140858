// The address of the online setup guide (the build setting VITE_QUILL_SETUP_GUIDE_URL); without one
// the guide's sentence names no address.
export const SETUP_GUIDE_URL: string = (import.meta.env.VITE_QUILL_SETUP_GUIDE_URL ?? "").trim();
