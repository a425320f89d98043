import { invoke } from "./bridge";

// Asks the shell for one folder, starting in `start` when given. Resolves with the chosen path,
// or null when the user cancelled.
export async function pickFolder(start?: string): Promise<string | null> {
  const answer = await invoke("pick_folder", start ? { start } : {});
  const chosen = Array.isArray(answer) ? answer[0] : answer;
  return typeof chosen === "string" ? chosen : null;
}
