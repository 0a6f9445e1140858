// Writes a text through the shell's clipboard, falling back to the page's own clipboard.
import { clipboard } from "../bridge/native";

// Resolves true once the text is on the clipboard, false without writing for an empty text; rejects
// with the shell's error when neither way could write it.
export async function copyTextToClipboard(text: string | null | undefined): Promise<boolean> {
  if (!text) return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch (shellError) {
    const pageClipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (pageClipboard && typeof pageClipboard.writeText === "function") {
      await pageClipboard.writeText(text);
      return true;
    }
    console.error("Unable to write to clipboard:", shellError);
    throw shellError;
  }
}
