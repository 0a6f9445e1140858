// The progress texts the native side sends are fixed sentences, and one of them quotes a name the
// user chose: "Preparing imported audio: {file name}". The page reads meaning from the words of these
// texts (their kind, the warm-up state), so it reads them without the quoted name: a file called
// "model notes.m4a" or "failed takes.wav" must not look like a warm-up or a failure.
const IMPORT_PREPARING = "Preparing imported audio:";

// The part of a progress text whose words carry its meaning.
export function fixedProgressText(message: string): string {
  return message.startsWith(IMPORT_PREPARING) ? IMPORT_PREPARING : message;
}
