// The local panel's page in a real browser: headless Chromium (the one on PATH, or --chromium)
// driven by playwright-core. Opens the page, generates a linking code by clicking, prints it
// ("CODIGO XXXX-XXXX-XXXX") for the harness to link the agent with, then waits until the page
// shows the chipeira's slot table with --slots Online rows and an SMS whose text is --sms.
//
//   node pagina_painel.mjs --url http://127.0.0.1:PORT --sms TEXT --slots N [--captura F.png]
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

function options(argv) {
  const o = { slots: 1, limite: 90 };
  for (let i = 0; i < argv.length; i += 2) o[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const k of ["url", "sms"]) if (!o[k]) throw new Error(`falta --${k}`);
  o.slots = Number(o.slots);
  o.limite = Number(o.limite) * 1000;
  return o;
}

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const full = path.join(dir, name);
    try {
      fs.accessSync(full, fs.constants.X_OK);
      return full;
    } catch {}
  }
  return null;
}

const o = options(process.argv.slice(2));
const executablePath = o.chromium || onPath("chromium") || onPath("chromium-browser");
if (!executablePath) {
  console.error("chromium não encontrado no PATH (pacote chromium do Debian)");
  process.exit(77);
}
// Closed network here: no background traffic, no first-run or sync services; a fresh profile.
const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) flags.push("--no-sandbox"); // Chromium will not start as root otherwise
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "painel-navegador-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath, headless: true, args: flags, viewport: { width: 1100, height: 900 },
});
try {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(o.url);
  await page.fill("#nome", "Chipeira do navegador");
  await page.click("#gerar");
  await page.waitForFunction(
    () => /^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(document.getElementById("codigo").textContent),
    null, { timeout: 10000 });
  console.log("CODIGO " + await page.textContent("#codigo"));

  // The card of that chipeira: its slot table filled by the agent, then the SMS row.
  await page.waitForFunction(({ slots }) => {
    const card = [...document.querySelectorAll("section.cartao")]
      .find(c => c.querySelector("h2")?.textContent.startsWith("Chipeira do navegador"));
    return card && card.querySelectorAll("td.st-Online").length >= slots;
  }, { slots: o.slots }, { timeout: o.limite });
  console.log("SLOTS ok");
  await page.waitForFunction(({ sms }) =>
    [...document.querySelectorAll("section.cartao td")].some(td => td.textContent === sms),
  { sms: o.sms }, { timeout: o.limite });
  console.log("SMS ok");
  if (o.captura) await page.screenshot({ path: o.captura, fullPage: true });
  console.log("OK");
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
