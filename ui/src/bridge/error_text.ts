// Error texts for display. The shell may put "Error invoking remote method '<name>': " (and an
// "Error: " after it) in front of the core's message; screens remove that before translating.

const SHELL_PREFIX = /^Error invoking remote method '[^']*': (?:Error: )?/;

/** The error's message (or the text form of a value that is not an error) without the shell's
 * prefix. */
export function clean_error_message(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  return message.replace(SHELL_PREFIX, "");
}
