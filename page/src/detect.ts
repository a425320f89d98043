// The game's folders as the backend finds them on this PC (Windows' LocalLow folder, Steam
// libraries and Proton prefixes): offered on the first start, listed by Find, and the place Browse
// starts in while a field is empty.
import { invoke } from "./bridge";
import { onLinux } from "./desktop";
import { element, field } from "./dom";
import { formatTime, shortenPath } from "./format";

export interface SaveFound {
  path: string;
  found_in: string;
  library: string | null;
  steam_id: string;
  slot_count: number;
  latest_save: number | null;
}

export interface ModsFound {
  path: string;
  library: string;
  exists: boolean;
}

export interface Found {
  save: SaveFound[];
  mods: ModsFound[];
}

type Kind = "save" | "mods";

const field_of = { save: "save-path", mods: "mods-path" } as const;

// Linux players see where Steam and Proton keep the game there, not a Windows drive.
const linux_placeholders = [
  ["save-path", "\u2026/steamapps/compatdata/3164500/pfx/\u2026/Saves/ID"],
  ["mods-path", "\u2026/steamapps/common/Schedule I/Mods"],
  ["cloud-path", "/home/\u2026/Google Drive/ScheduleISync"],
] as const;

function list(value: unknown): Record<string, unknown>[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (item): item is Record<string, unknown> =>
      item !== null && typeof item === "object" && typeof item.path === "string",
  );
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Anything the backend does not answer as expected counts as nothing found.
export function readFound(answer: unknown): Found {
  const found =
    answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  return {
    save: list(found.save).map((save) => ({
      path: text(save.path),
      found_in: text(save.found_in),
      library: typeof save.library === "string" ? save.library : null,
      steam_id: text(save.steam_id),
      slot_count: typeof save.slot_count === "number" ? save.slot_count : 0,
      latest_save: typeof save.latest_save === "number" ? save.latest_save : null,
    })),
    mods: list(found.mods).map((mods) => ({
      path: text(mods.path),
      library: text(mods.library),
      exists: mods.exists !== false,
    })),
  };
}

// Every call looks again: a game installed or a save made since then is found.
export async function findFolders(): Promise<Found> {
  try {
    return readFound(await invoke("detect_folders"));
  } catch {
    return { save: [], mods: [] };
  }
}

export function saveWhere(save: SaveFound): string {
  return save.found_in === "proton_prefix" && save.library
    ? `the Proton prefix of Steam library ${save.library}`
    : "the LocalLow folder";
}

export function modsWhere(mods: ModsFound): string {
  return `Steam library ${mods.library}`;
}

function slots(count: number): string {
  return count === 1 ? "1 save slot" : `${count} save slots`;
}

// What one found folder holds, for the Find list.
export function describeFound(kind: Kind, found: SaveFound | ModsFound): string {
  if (kind === "mods") {
    const mods = found as ModsFound;
    return `In ${modsWhere(mods)}` + (mods.exists ? "" : " \u00b7 not made yet");
  }
  const save = found as SaveFound;
  const parts = [`Steam ID ${save.steam_id}`, slots(save.slot_count)];
  if (save.latest_save !== null) parts.push(`last saved ${formatTime(save.latest_save)}`);
  parts.push(`in ${saveWhere(save)}`);
  return parts.join(" \u00b7 ");
}

// A long path field shows its end, where the folder names that tell paths apart are.
export function showPathEnd(input: HTMLInputElement): void {
  input.scrollLeft = input.scrollWidth;
}

function fill(id: string, path: string): void {
  const input = field(id);
  input.value = path;
  showPathEnd(input);
}

export function applyPathPlaceholders(): void {
  if (!onLinux()) return;
  for (const [id, placeholder] of linux_placeholders) field(id).placeholder = placeholder;
}

// On a first start (neither folder set) the first folders found fill the fields, waiting to be
// saved, and a line says where they were found.
export async function offerFoundFolders(): Promise<void> {
  if (field("save-path").value.trim() !== "" || field("mods-path").value.trim() !== "") return;
  const found = await findFolders();
  const [save] = found.save;
  const [mods] = found.mods;
  const told: string[] = [];
  if (save) {
    fill("save-path", save.path);
    told.push(`your save folder in ${saveWhere(save)}`);
  }
  if (mods) {
    fill("mods-path", mods.path);
    told.push(`the mods folder in ${modsWhere(mods)}`);
  }
  if (told.length === 0) return;
  let line = `Found ${told.join(" and ")}. Check them, then press \u201cSave settings\u201d.`;
  if (found.save.length > 1) line += ` Find lists all ${found.save.length} save folders.`;
  const note = element("found-note");
  note.textContent = line;
  note.classList.remove("hidden");
}

export function hideFoundNote(): void {
  const note = element("found-note");
  note.textContent = "";
  note.classList.add("hidden");
}

// Where Browse starts: the field's folder, else the first folder found for it.
export async function browseStart(fieldId: string): Promise<string | undefined> {
  const value = field(fieldId).value;
  if (value !== "") return value;
  const kind = (Object.keys(field_of) as Kind[]).find((key) => field_of[key] === fieldId);
  if (!kind) return undefined;
  const found = await findFolders();
  return found[kind][0]?.path;
}

function foundItem(kind: Kind, found: SaveFound | ModsFound, done: () => void): HTMLLIElement {
  const item = document.createElement("li");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "found-item";
  button.title = found.path;
  const path = document.createElement("span");
  path.className = "found-path";
  path.textContent = shortenPath(found.path);
  const where = document.createElement("span");
  where.className = "found-where";
  where.textContent = describeFound(kind, found);
  button.append(path, where);
  button.addEventListener("click", () => {
    fill(field_of[kind], found.path);
    done();
  });
  item.append(button);
  return item;
}

// Find: lists the folders found under the field; picking one fills the field. A second click
// closes the list.
export async function showFound(kind: Kind): Promise<void> {
  const shown = element(`${kind}-found`);
  if (!shown.classList.contains("hidden")) {
    shown.classList.add("hidden");
    shown.replaceChildren();
    return;
  }
  const found = await findFolders();
  const close = () => {
    shown.classList.add("hidden");
    shown.replaceChildren();
  };
  const items = kind === "save" ? found.save : found.mods;
  if (items.length === 0) {
    const none = document.createElement("li");
    none.className = "found-none";
    none.textContent =
      kind === "save"
        ? "No save folder found where the game keeps its saves."
        : "No Steam library shows Schedule I installed.";
    shown.replaceChildren(none);
  } else {
    shown.replaceChildren(...items.map((item) => foundItem(kind, item, close)));
  }
  shown.classList.remove("hidden");
}

export function attachFolderFinding(): void {
  for (const kind of ["save", "mods"] as const)
    element(`find-${kind}`).addEventListener("click", () => void showFound(kind));
  for (const id of ["save-path", "mods-path", "cloud-path"]) {
    const input = field(id);
    showPathEnd(input);
    input.addEventListener("change", () => showPathEnd(input));
  }
}
