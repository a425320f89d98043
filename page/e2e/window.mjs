// Runs `quindle --browser-window` with Debian's Chromium as the system browser, under the X
// server xvfb-run gives it, and drives the app window it opens through Chromium's DevTools port:
// the page arrives with its settings over the program's loopback bridge, a cloud-folder fetch
// works, and closing the window ends the program soon, with the folders whole, also in the middle
// of a fetch; a browser that cannot show the window fails the program with a word why.
//
// usage: xvfb-run node e2e/window.mjs <quindle>

import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { dateTree, writeTree } from "./trees.mjs";

const [quindle] = process.argv.slice(2);
if (!quindle) {
  console.error("usage: xvfb-run node e2e/window.mjs <quindle>");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "quindle-browser-window-"));
const dirs = Object.fromEntries(
  ["home", "config", "data", "bin", "game/Saves", "game/Mods", "drive/QuindleSync"].map((name) => {
    mkdirSync(join(root, name), { recursive: true });
    return [name, join(root, name)];
  }),
);
const savePath = dirs["game/Saves"];
const modsPath = dirs["game/Mods"];
const cloudPath = dirs["drive/QuindleSync"];
const profile = join(dirs.data, "Quindle", "browser-profile");
const argsFile = join(root, "browser-args");

// The system browser as the program finds it on PATH: Chromium, told to open its DevTools port
// (and, as root, to run without its sandbox), recording the command line it was given.
writeFileSync(
  join(dirs.bin, "chromium"),
  `#!/bin/sh\nprintf '%s\\n' "$@" > '${argsFile}'\n` +
    `exec /usr/bin/chromium --no-sandbox --disable-gpu --remote-debugging-port=0 "$@"\n`,
);
chmodSync(join(dirs.bin, "chromium"), 0o755);

// Every file and folder below base with its content, so a half-replaced folder shows.
function treeState(base, relative = "") {
  const state = {};
  for (const name of readdirSync(join(base, relative)).sort()) {
    const key = join(relative, name);
    if (statSync(join(base, key)).isDirectory()) Object.assign(state, treeState(base, key));
    else state[key] = readFileSync(join(base, key), "utf8");
  }
  return state;
}

const old = new Date(Date.UTC(2025, 2, 5, 13, 7, 0));
writeTree(savePath, { "SaveGame_1/Game.json": '{"day": 3}' });
writeTree(modsPath, { "ExampleMod.dll": "mod v1" });
// The mods folder sits beside the game, as the settings check expects.
writeTree(join(modsPath, ".."), { "Schedule I.exe": "MZ" });
writeTree(join(cloudPath, "Save"), { "SaveGame_1/Game.json": '{"day": 3}' });
writeTree(join(cloudPath, "Mods"), { "ExampleMod.dll": "mod v2" });
for (const tree of [savePath, modsPath, join(cloudPath, "Save")]) dateTree(tree, old);
mkdirSync(join(dirs.config, "Quindle"), { recursive: true });
writeFileSync(
  join(dirs.config, "Quindle", "quindle_config.json"),
  JSON.stringify({ save_path: savePath, mods_path: modsPath, cloud_path: cloudPath }),
);

let passed = 0;
let failed = 0;
function equal(actual, expected, what) {
  if (JSON.stringify(actual) === JSON.stringify(expected)) {
    console.log(`ok - ${what}`);
    passed++;
  } else {
    console.log(
      `not ok - ${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`,
    );
    failed++;
  }
}

// Starts the program and connects to the app window its browser opened.
async function openWindow() {
  rmSync(join(profile, "DevToolsActivePort"), { force: true });
  const program = spawn(quindle, ["--browser-window"], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      PATH: `${dirs.bin}:/usr/bin:/bin`,
    },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const ended = new Promise((resolve) => program.on("exit", (code) => resolve(code)));
  const portFile = join(profile, "DevToolsActivePort");
  for (let waited = 0; !existsSync(portFile) || readFileSync(portFile, "utf8") === ""; waited++) {
    if (waited > 300) throw new Error("the browser did not open its DevTools port");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const port = readFileSync(portFile, "utf8").split("\n")[0];
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  let page;
  for (let waited = 0; !page; waited++) {
    if (waited > 300) throw new Error("no app window");
    page = browser
      .contexts()
      .flatMap((context) => context.pages())
      .find((candidate) => candidate.url().startsWith("http://127.0.0.1:"));
    if (!page) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { program, ended, browser, page };
}

// Closes the app window as the player would and answers the milliseconds until the program ended.
async function closeWindow({ ended, page }) {
  const start = Date.now();
  await page.close({ runBeforeUnload: false });
  const code = await Promise.race([
    ended,
    new Promise((r) => setTimeout(() => r("running"), 10000)),
  ]);
  equal(code, 0, "the program ends with the window");
  return Date.now() - start;
}

async function statusIs(page, text) {
  try {
    await page.waitForFunction(
      (text) => document.getElementById("sync-status")?.textContent === text,
      text,
      { timeout: 20000 },
    );
  } catch {
    throw new Error(`status: expected ${text}, got ${await page.textContent("#sync-status")}`);
  }
}

let window;
try {
  window = await openWindow();
  const { page } = window;
  const args = readFileSync(argsFile, "utf8").trim().split("\n");
  const app = args.find((arg) => arg.startsWith("--app="));
  equal(args.includes(`--user-data-dir=${profile}`), true, "its own profile in the data folder");
  equal(args.includes("--window-size=800,600"), true, "800 by 600");
  equal(/^--app=http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64}$/.test(app), true, "app address");
  await page.waitForFunction(() => document.getElementById("save-path")?.value !== "", null, {
    timeout: 20000,
  });
  equal(await page.title(), "Quindle \u2013 Schedule I sync", "the page's own title");
  equal(await page.evaluate(() => location.href.includes("#")), false, "address keeps no secret");
  equal(await page.inputValue("#save-path"), savePath, "get_config came through the bridge");
  await statusIs(page, "Mods fetched from cloud.");
  equal(readFileSync(join(modsPath, "ExampleMod.dll"), "utf8"), "mod v2", "fetched mods");
  const before = { save: treeState(savePath), mods: treeState(modsPath) };
  const idle = await closeWindow(window);
  console.log(`# the program ended ${idle} ms after the window closed`);
  equal(idle < 2000, true, "it ends within 2 s");
  equal({ save: treeState(savePath), mods: treeState(modsPath) }, before, "folders unchanged");

  // Closing in the middle of a fetch of many files: the mods folder is the old one or the new
  // one, never a mix.
  const many = {};
  for (let i = 0; i < 3000; i++) many[`Pack/file${i}.txt`] = `new ${i}`;
  rmSync(join(cloudPath, "Mods"), { recursive: true });
  // Only the cloud changed since the fetch above, so the fetch goes ahead without a question.
  writeTree(join(cloudPath, "Mods"), many);
  const oldMods = treeState(modsPath);
  const newMods = treeState(join(cloudPath, "Mods"));
  // No cloud folder in the settings, so nothing fetches before the window is driven.
  writeFileSync(
    join(dirs.config, "Quindle", "quindle_config.json"),
    JSON.stringify({ save_path: savePath, mods_path: modsPath }),
  );
  window = await openWindow();
  await window.page.waitForFunction(
    () => document.getElementById("mods-path")?.value !== "",
    null,
    {
      timeout: 20000,
    },
  );
  await window.page.fill("#cloud-path", cloudPath);
  await window.page.click("#save-config");
  await statusIs(window.page, "Paths saved.");
  await window.page.click('.card-fetch[data-target="mods"]');
  await statusIs(window.page, "Fetching mods...");
  await new Promise((resolve) => setTimeout(resolve, 100));
  const busy = await closeWindow(window);
  console.log(`# during a fetch the program ended ${busy} ms after the window closed`);
  const mods = treeState(modsPath);
  const kept = JSON.stringify(mods) === JSON.stringify(oldMods) ? "the old" : "the fetched";
  console.log(`# the mods folder holds ${kept} files`);
  equal(
    JSON.stringify(mods) === JSON.stringify(oldMods) ||
      JSON.stringify(mods) === JSON.stringify(newMods),
    true,
    "the mods folder is whole",
  );
  equal(treeState(savePath), before.save, "the save folder is untouched");

  // A browser that cannot show the window: the program says so and fails.
  const broken = join(root, "broken-bin");
  mkdirSync(broken);
  writeFileSync(join(broken, "chromium"), "#!/bin/sh\nexit 1\n");
  chmodSync(join(broken, "chromium"), 0o755);
  const failed = spawnSync(quindle, ["--browser-window"], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      PATH: `${broken}:/usr/bin:/bin`,
    },
    encoding: "utf8",
    timeout: 20000,
  });
  equal(failed.status, 1, "a browser that fails to start fails the program");
  equal(
    failed.stderr.includes(
      `The browser ${join(broken, "chromium")} ended without showing the window (exit status 1)`,
    ),
    true,
    `and says so: ${failed.stderr.trim()}`,
  );
} catch (error) {
  console.log(`not ok - ${String(error?.message ?? error)}`);
  failed++;
} finally {
  if (window && window.program.exitCode === null) {
    await window.browser.close().catch(() => {});
    window.program.kill();
  }
  rmSync(root, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
