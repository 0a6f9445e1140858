// The progress texts the native side sends are fixed sentences, and some of them quote a name the
// user chose: the import's "Preparing imported audio: {file name}" and the import failures that name
// the file ("Error: Audio data in {file name} is corrupt or unsupported. ..."). The page reads meaning
// from the words of these texts (their kind, the warm-up state), so it reads them without the quoted
// name: a file called "model notes.m4a" or "failed takes.wav" must not look like a warm-up or a
// failure.
const NAME_QUOTING_TEXTS: readonly RegExp[] = [
  /^(Preparing imported audio: )(.*)()$/s,
  /^((?:Error: )?Audio file not found: )(.*)()$/s,
  /^((?:Error: )?Audio path is not a file: )(.*)()$/s,
  /^((?:Error: )?Audio data in )(.*?)( is corrupt or unsupported\..*)$/s,
  /^((?:Error: )?Unsupported audio codec or container in )(.*?)(\. .*)$/s,
  /^((?:Error: )?Unsupported audio file type \.)(.*?)(\. Supported import types .*)$/s,
];

// The text with every name the user chose left out: the part whose words carry its meaning.
export function fixedProgressText(message: string): string {
  for (const pattern of NAME_QUOTING_TEXTS) {
    const match = pattern.exec(message);
    if (match) return match[1] + match[3];
  }
  return message;
}
