// Folder trees for the end-to-end runs.

import { mkdirSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Writes each relative path of files under base with its content, making folders as needed.
export function writeTree(base, files) {
  for (const [relative, content] of Object.entries(files)) {
    const file = join(base, relative);
    mkdirSync(join(file, ".."), { recursive: true });
    writeFileSync(file, content);
  }
}

// Dates every file and folder of a tree, deepest first, so the tree's latest time is `time`.
export function dateTree(path, time) {
  if (statSync(path).isDirectory())
    for (const entry of readdirSync(path)) dateTree(join(path, entry), time);
  utimesSync(path, time, time);
}
