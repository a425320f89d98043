// The settings form: filled from the backend at start, saved back as typed, Browse beside each
// folder field, and whether what it holds is a complete setup.
import { invoke } from "./bridge";
import { refreshStatus } from "./cards";
import { browseStart, hideFoundNote, showPathEnd } from "./detect";
import { errorText, field, record } from "./dom";
import { typedPath } from "./format";
import { pickFolder } from "./picker";
import { setStatus, showSettingsWarnings, showWarning } from "./status_line";

const config_fields = [
  ["save_path", "save-path"],
  ["mods_path", "mods-path"],
  ["cloud_path", "cloud-path"],
  ["supabase_url", "supabase-url"],
  ["supabase_key", "supabase-key"],
  ["bucket_name", "bucket-name"],
  ["player_name", "player-name"],
] as const;

// Answers whether the settings could be loaded.
export async function loadSettings(): Promise<boolean> {
  try {
    const config = record(await invoke("get_config"));
    for (const [key, id] of config_fields) {
      const value = config[key];
      field(id).value = typeof value === "string" ? value : "";
    }
    return true;
  } catch (error) {
    setStatus("Could not load settings: " + errorText(error), true);
    return false;
  }
}

export async function saveSettings(): Promise<void> {
  const config: Record<string, string | null> = {};
  for (const [key, id] of config_fields) {
    const typed = field(id).value;
    const value = key.endsWith("_path") ? typedPath(typed) : typed.trim();
    config[key] = value === "" ? null : value;
  }
  let answer: unknown;
  try {
    answer = await invoke("set_config", { config });
  } catch (error) {
    setStatus("Could not save: " + errorText(error), true);
    return;
  }
  hideFoundNote();
  setStatus("Paths saved.");
  showSettingsWarnings(answer);
  // Saved settings that cannot reach the cloud are told where the player just looked.
  const status = await refreshStatus();
  if (typeof status?.cloud_error === "string")
    showWarning("The cloud could not be read: " + status.cloud_error);
}

export async function browse(fieldId: string): Promise<void> {
  const input = field(fieldId);
  let chosen: string | null;
  try {
    chosen = await pickFolder(await browseStart(fieldId));
  } catch {
    return;
  }
  if (!chosen) return;
  input.value = chosen;
  showPathEnd(input);
}

function filled(id: string): boolean {
  return field(id).value.trim() !== "";
}

// Both folders and a storage are filled in: the page fetches at start and opens at the sync.
export function isSetUp(): boolean {
  const supabase = filled("supabase-url") && filled("supabase-key") && filled("bucket-name");
  const cloud = supabase || filled("cloud-path");
  return filled("save-path") && filled("mods-path") && cloud;
}
