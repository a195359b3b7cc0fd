// The account pages in a real headless Chromium against a real quenmarkd on 127.0.0.1, with a
// transaction recorded by the real zentabctl. run-account-test.sh starts the server (merchant
// 12345, its ID as the password) with its access log and messages in SERVER_DIR. Usage:
//   node account_browser_test.mjs ZENTABCTL PORT SERVER_DIR OUT_DIR
// Writes OUT_DIR/account-page.png (the logged-in page) and OUT_DIR/account-page-phone.png.

import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

const run = promisify(execFile);
const [zentabctl, portText, serverDir, outDir] = process.argv.slice(2);
const port = Number(portText);
if (!zentabctl || !(port > 0) || !serverDir || !outDir) {
  console.error('usage: account_browser_test.mjs ZENTABCTL PORT SERVER_DIR OUT_DIR');
  process.exit(2);
}

const MID = '12345';
// The calculator sends its customer ID's decimal text as the password.
const CALCULATOR_PASSWORD = MID;
const NEW_PASSWORD = 'n3w-Passw0rd!';

let failures = 0;
function check(ok, what, detail) {
  if (ok) {
    console.log(`ok   ${what}`);
  } else {
    failures++;
    console.log(`FAIL ${what}${detail === undefined ? '' : `: ${JSON.stringify(detail)}`}`);
  }
}

const cents = (text) => {
  const m = /(-?[\d,]+)\.(\d\d)/.exec(text ?? '');
  if (!m) throw new Error(`no amount in ${JSON.stringify(text)}`);
  const whole = Number(m[1].replace(/,/g, ''));
  return whole * 100 + (whole < 0 ? -1 : 1) * Number(m[2]);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const todayUtc = () => new Date().toISOString().slice(0, 10);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zentab-browser-'));
const env = { ...process.env, XDG_CONFIG_HOME: path.join(work, 'config') };
let browser;

async function zentab(args) {
  try {
    const { stdout } = await run(zentabctl, args, { env });
    return { code: 0, stdout };
  } catch (e) {
    return { code: e.code, stdout: e.stdout ?? '' };
  }
}

// The cells of each transaction row: tid, time, zip, rate, amount, state, county, city,
// special, tax.
const rowsOf = (page) => page.$$eval('table.transactions tbody tr',
  (trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())));

async function submit(page, selector) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return response;
}

async function main() {
  const base = `http://127.0.0.1:${port}`;
  for (const [name, value] of [['MID', MID], ['RateHost', '127.0.0.1'], ['RatePort', String(port)],
    ['AccountHost', `127.0.0.1:${port}`]]) {
    const r = await zentab(['config', 'set', name, value]);
    if (r.code !== 0) throw new Error(`zentabctl config set ${name} failed`);
  }
  // Two purchases: New York, whose special district the calculator shows within the city's
  // tax, and Boston, which has none.
  const shown = [];
  for (const [zip, amount] of [['10001', '19.99'], ['02134', '1234.56']]) {
    const r = await zentab(['rate', zip, '--amount', amount, '--record', '--json']);
    check(r.code === 0 && JSON.parse(r.stdout).tid > 0, `zentabctl records a purchase at ${zip}`, r.stdout);
    const j = JSON.parse(r.stdout);
    shown.push({ zip, amount: cents(amount), state: cents(j.state_tax), county: cents(j.county_tax),
      city: cents(j.city_tax), total: cents(j.total_tax) });
  }
  const sum = (key) => shown.reduce((s, t) => s + t[key], 0);

  const userDataDir = path.join(work, 'chromium-profile');
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  const policyViolations = [];
  page.on('console', (m) => {
    if (/Content.Security.Policy/i.test(m.text())) policyViolations.push(m.text());
  });
  await page.setViewport({ width: 1280, height: 900 });

  // The address the calculator's Log in button opens.
  let response = await page.goto(`${base}/m.cgi?MID=${MID}&Login`);
  check(response.status() === 200, 'the login form opens');
  await page.type('#pwd', 'wrong-password');
  response = await submit(page, 'button[type=submit]');
  check(response.status() === 403, 'a wrong password is refused', response.status());
  check(await page.$('.alert') !== null, 'the refusal is said on the page');
  check(await page.$('table.transactions') === null, 'no account after a wrong password');

  await page.type('#pwd', CALCULATOR_PASSWORD);
  response = await submit(page, 'button[type=submit]');
  check(new URL(page.url()).pathname === '/account', 'the right password opens the account',
    page.url());
  check(await page.evaluate(() => document.cookie) === '', 'the session cookie is out of scripts\' reach');
  const sessionId = (await page.cookies()).find((c) => c.name === 'zt_session')?.value ?? '';
  check(/^[0-9a-f]{64}$/.test(sessionId), 'the session id has 256 random bits', sessionId.length);
  check(await page.$eval('header.top', (h) => getComputedStyle(h).borderBottomColor) ===
    'rgb(31, 122, 63)', 'our stylesheet is applied');
  check(await page.$eval('main', (m) => !m.textContent.includes('undefined')), 'no undefined on the page');
  const unlabelled = await page.$$eval('input:not([type=hidden]):not([hidden])',
    (inputs) => inputs.filter((i) => i.labels.length === 0).map((i) => i.name));
  check(unlabelled.length === 0, 'every field has a label', unlabelled);
  check(await page.$('svg.chart rect.bar') !== null, 'the tax per month is drawn');

  // The transactions recorded by zentabctl, each with what the calculator showed per
  // jurisdiction: the special districts stand apart, taken out of the city's tax.
  let rows = await rowsOf(page);
  for (const t of shown) {
    const row = rows.find((r) => r[2] === t.zip);
    check(row !== undefined, `the purchase at ${t.zip} is listed`, rows);
    if (!row) continue;
    const [amount, state, county, city, special, tax] = row.slice(4).map(cents);
    check(amount === t.amount && state === t.state && county === t.county &&
      city + special === t.city && tax === t.total,
    `its tax per jurisdiction is what the calculator showed at ${t.zip}`, { row, t });
  }
  check(rows.length === 2 && rows[0][2] === '02134', 'newest first', rows.map((r) => r[2]));

  // Filter by date: a year without transactions, then today.
  const filter = async (from, to) => {
    await page.$eval('#from', (e, v) => { e.value = v; }, from);
    await page.$eval('#to', (e, v) => { e.value = v; }, to);
    return submit(page, 'form.period button');
  };
  await filter('2020-01-01', '2020-12-31');
  check((await rowsOf(page)).length === 0 &&
    (await page.$eval('#total-count', (e) => e.textContent)) === '0', 'a period without transactions shows none');
  const today = todayUtc();
  await filter(today, today);
  rows = await rowsOf(page);
  check(rows.length === 2, 'today\'s period shows both', rows.length);
  const totals = Object.fromEntries(await page.$$eval('table.jurisdictions tr',
    (trs) => trs.map((tr) => [tr.querySelector('th').textContent, tr.querySelector('td')?.textContent ?? ''])));
  check(cents(totals.State) === sum('state') && cents(totals.County) === sum('county') &&
    cents(totals.City) + cents(totals['Special districts']) === sum('city') &&
    cents(totals.Total) === sum('total'),
  'the period\'s totals per jurisdiction are the sums of what the calculator showed', { totals, shown });
  check(cents(totals['Special districts']) > 0, 'New York\'s special district stands apart', totals);

  await page.screenshot({ path: path.join(outDir, 'account-page.png'), fullPage: true });

  // The CSV file of the period.
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('a[href^="/account/export.csv"]');
  const csvName = `quenmark-${MID}-${today}-to-${today}.csv`;
  for (let i = 0; i < 100 && !fs.existsSync(path.join(downloads, csvName)); i++) await sleep(100);
  check(fs.existsSync(path.join(downloads, csvName)), 'the CSV file is named with the merchant and period',
    fs.readdirSync(downloads));
  if (fs.existsSync(path.join(downloads, csvName))) {
    const lines = fs.readFileSync(path.join(downloads, csvName), 'utf8').trim().split(/\r\n/);
    check(lines[0] === 'tid,time_utc,zip,rate,amount,state_tax,county_tax,city_tax,special_district_tax,tax',
      'the CSV header', lines[0]);
    check(lines.length === 3, 'one CSV row per transaction', lines.length);
    for (const t of shown) {
      const f = (lines.find((l) => l.split(',')[2] === t.zip) ?? '').split(',');
      check(f.length === 10 && cents(f[4]) === t.amount && cents(f[5]) === t.state &&
        cents(f[6]) === t.county && cents(f[7]) + cents(f[8]) === t.city && cents(f[9]) === t.total,
      `the CSV row at ${t.zip} has the calculator's tax`, f);
    }
  }

  // On a phone: nothing wider than the screen.
  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
  await page.reload();
  check(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    'the page fits a phone\'s width', await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]));
  await page.screenshot({ path: path.join(outDir, 'account-page-phone.png'), fullPage: true });
  await page.setViewport({ width: 1280, height: 900 });
  await page.reload();

  // Change of password: the service answers the new one from now on.
  await page.type('#old', CALCULATOR_PASSWORD);
  await page.type('#new', NEW_PASSWORD);
  await page.type('#new2', NEW_PASSWORD);
  await submit(page, 'form[action="/account/password"] button');
  check((await page.$eval('main', (m) => m.textContent)).includes('Your password has been changed'),
    'the password is changed');
  check(!(await page.content()).includes(NEW_PASSWORD), 'the page does not hold the password');
  const after = await zentab(['rate', '02134', '--json']);
  check(after.code !== 0, 'the calculator\'s old password is refused after the change', after.stdout);

  // Logout, then the back button, as a person would press it: nothing of the account, neither
  // from the back/forward cache nor from the HTTP cache. The figures are those the account
  // showed: each purchase's amount and tax, and the period's totals.
  await page.goto(`${base}/account`);
  const figures = [...new Set([...shown.flatMap((t) => [t.amount, t.total]), sum('amount'), sum('total')]
    .map((c) => `${Math.floor(c / 100).toLocaleString('en-US')}.${String(c % 100).padStart(2, '0')}`))];
  const before = await page.$eval('main', (m) => m.textContent);
  check(figures.every((f) => before.includes(f)), 'the account shows its figures before the logout',
    { figures });
  response = await submit(page, 'form[action="/account/logout"] button');
  check((await page.$eval('main', (m) => m.textContent)).includes('You have logged out'), 'logged out');
  check((await page.cookies()).every((c) => c.name !== 'zt_session'), 'the session cookie is gone');
  const hop = response.request().redirectChain()[0]?.response();
  check(hop?.headers()['clear-site-data'] === '"cache"',
    'the logout has the browser drop its copies of the account', hop?.headers());
  for (let i = 0; i < 3; i++) {
    const back = await page.goBack();
    const text = await page.$eval('body', (b) => b.textContent);
    // How the page came back, and why the back/forward cache did not restore it, if it did not.
    const restored = await page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      return JSON.stringify([n?.type, n?.notRestoredReasons?.reasons]);
    });
    const seen = figures.filter((f) => text.includes(f));
    check(seen.length === 0 && !text.includes('Tax per month') && await page.$('#total-tax') === null,
      `back ${i + 1}: no figure of the account`, { url: page.url(), seen, restored,
        status: back?.status() });
  }
  // The new password logs in.
  await page.goto(`${base}/m.cgi?MID=${MID}&Login`);
  await page.type('#pwd', NEW_PASSWORD);
  await submit(page, 'button[type=submit]');
  check(new URL(page.url()).pathname === '/account', 'the new password logs in');

  check(policyViolations.length === 0, 'the content security policy blocked nothing', policyViolations);
  const logs = fs.readFileSync(path.join(serverDir, 'access.log'), 'utf8') +
    fs.readFileSync(path.join(serverDir, 'quenmarkd.err'), 'utf8') +
    fs.readFileSync(path.join(serverDir, 'quenmarkd.out'), 'utf8');
  check(logs.includes('POST /account/logout'), 'the access log has the requests');
  check(!logs.includes(sessionId) && !logs.includes(NEW_PASSWORD) && !logs.includes('wrong-password'),
    'no log holds a session id or a password');
}

try {
  await main();
} catch (e) {
  failures++;
  console.log(`FAIL ${e.stack ?? e}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(failures === 0 ? 'all passed' : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
