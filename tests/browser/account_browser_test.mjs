// The account pages in a real headless Chromium against a real quenmarkd on 127.0.0.1, with a
// transaction recorded by the real zentabctl. run-account-test.sh starts the server (merchant
// 12345, its ID as the password) with its access log and messages in SERVER_DIR. Usage:
//   node account_browser_test.mjs ZENTABCTL PORT SERVER_DIR OUT_DIR
// Writes OUT_DIR/account-page.png (the logged-in page) and OUT_DIR/account-page-phone.png, with
// purchases in three states. axe-core checks every page at a phone's and a desktop's width.
// QUENMARKD names the server's binary, for the calculator keys that the test makes.

import { execFile, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import axe from 'axe-core';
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

// The cells of each transaction row, by their column's heading: Amount, Tax, Place, ZIP, Time,
// Rate %, State, County, City, Special, TID.
const rowsOf = (page) => page.$$eval('table.transactions', (tables) => {
  const table = tables[0];
  if (!table) return [];
  const heads = [...table.querySelectorAll('thead th')].map((th) => th.textContent.trim());
  return [...table.querySelectorAll('tbody tr')].map((tr) => Object.fromEntries(
    [...tr.querySelectorAll('td')].map((td, i) => [heads[i], td.textContent.trim()])));
});

// Each state's table on the page: its rows (kind, jurisdiction, tax, gross, sales, code) and
// its total.
const statesOf = (page) => page.$$eval('table.jurisdictions', (tables) => tables.map((t) => ({
  state: t.dataset.state,
  rows: [...t.querySelectorAll('tbody tr')].map((tr) => {
    const c = [...tr.children].map((e) => e.textContent.trim());
    return { kind: tr.dataset.kind, who: c[0], tax: c[1], gross: c[2], count: Number(c[3]), code: c[4] };
  }),
  total: [...t.querySelectorAll('tfoot tr > *')].map((e) => e.textContent.trim()),
})));

// The name in a jurisdiction's row heading ("County Cook", "Special district (no name)").
const nameOf = (r) => r.who.replace(/^(State|County|City|Special district) ?/, '').replace(/^\(no name\)$/, '');

// CSV text without quoted cells (the account's texts hold no commas) as rows of fields.
const csvRows = (text) => text.trim().split(/\r\n/).map((l) => l.split(','));

// axe-core's findings on the page as shown now; [] when there are none.
async function axeFindings(page) {
  await page.evaluate(axe.source);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return result;
}

async function submit(page, selector) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return response;
}

// The page's per-state tables and each state's worksheet against the sums of the CSV rows
// (fields: tid, time, zip, rate, amount, state_tax, county_tax, city_tax, special_tax, tax,
// state, county, county_code, city, city_code, special, special_code).
async function checkStates(page, rows, base, sessionId, today) {
  const states = await statesOf(page);
  const byState = new Map();
  for (const f of rows) {
    if (!byState.has(f[10])) byState.set(f[10], []);
    byState.get(f[10]).push(f);
  }
  check(states.length === byState.size && states.length >= 3,
    'one table per state of the transactions', states.map((s) => s.state));
  const sumOf = (fs, col) => fs.reduce((s, f) => s + cents(f[col]), 0);
  for (const table of states) {
    const fs = byState.get(table.state) ?? [];
    const tax = sumOf(fs, 9);
    check(cents(table.total[1]) === tax && Number(table.total[3]) === fs.length &&
      cents(table.total[2]) === sumOf(fs, 4),
    `${table.state}: the total is the sum of its CSV rows`, { total: table.total, tax });
    // Each jurisdiction's row against the CSV rows it names.
    const own = { state: 5, county: 6, city: 7, 'special district': 8 };
    const nameCol = { county: 11, city: 13, 'special district': 15 };
    for (const r of table.rows) {
      const mine = r.kind === 'state' ? fs
        : fs.filter((f) => nameOf(r) === f[nameCol[r.kind]] && f[nameCol[r.kind] + 1] === r.code);
      check(mine.length === r.count && cents(r.gross) === sumOf(mine, 4) &&
        cents(r.tax) === sumOf(mine, own[r.kind]),
      `${table.state}: ${r.who} is the sum of its CSV rows`, { r, n: mine.length });
    }
    // The worksheet: the same rows, as a return asks for them.
    const href = `${base}/account/worksheet.csv?state=${table.state}&from=${today}&to=${today}`;
    const res = await fetch(href, { headers: { Cookie: `zt_session=${sessionId}` } });
    const sheet = csvRows(await res.text());
    check(res.status === 200 && sheet[0].join() === 'code,name,kind,gross_sales,tax,precision',
      `${table.state}: the worksheet opens`, sheet[0]);
    const lines = sheet.slice(1);
    check(lines.length === table.rows.length && lines.every((l, i) => {
      const r = table.rows[i];
      return l[2] === r.kind && l[0] === r.code && cents(l[3]) === cents(r.gross) &&
        cents(l[4]) === cents(r.tax) && (r.kind === 'state' || nameOf(r) === l[1]);
    }), `${table.state}: the worksheet has the page's rows`, { lines, rows: table.rows });
    check(lines.reduce((s, l) => s + cents(l[4]), 0) === tax,
      `${table.state}: the worksheet adds up to the state's tax in the CSV`);
    check(await page.$(`a.worksheet[href^="/account/worksheet.csv?state=${table.state}&"]`) !== null,
      `${table.state}: the page links its worksheet`);
  }
}

async function main() {
  const base = `http://127.0.0.1:${port}`;
  for (const [name, value] of [['MID', MID], ['RateHost', '127.0.0.1'], ['RatePort', String(port)],
    ['AccountHost', `127.0.0.1:${port}`]]) {
    const r = await zentab(['config', 'set', name, value]);
    if (r.code !== 0) throw new Error(`zentabctl config set ${name} failed`);
  }
  // Purchases in three states: New York, whose special district the calculator shows within
  // the city's tax, Boston, which has none, and Chicago, with a county, a city and a district.
  const shown = [];
  for (const [zip, amount] of [['10001', '19.99'], ['60601', '250.00'], ['60602', '3.33'],
    ['02134', '1234.56']]) {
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
    const row = rows.find((r) => r.ZIP === t.zip);
    check(row !== undefined, `the purchase at ${t.zip} is listed`, rows);
    if (!row) continue;
    const [amount, state, county, city, special, tax] =
      ['Amount', 'State', 'County', 'City', 'Special', 'Tax'].map((k) => cents(row[k]));
    check(amount === t.amount && state === t.state && county === t.county &&
      city + special === t.city && tax === t.total,
    `its tax per jurisdiction is what the calculator showed at ${t.zip}`, { row, t });
  }
  check(rows.length === shown.length && rows[0].ZIP === '02134', 'newest first', rows.map((r) => r.ZIP));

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
  check(rows.length === shown.length, 'today\'s period shows them all', rows.length);
  check(cents(await page.$eval('#total-tax', (e) => e.textContent)) === sum('total'),
    'the period\'s tax is the sum of what the calculator showed');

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
    check(lines[0] === 'tid,time_utc,zip,rate,amount,state_tax,county_tax,city_tax,special_district_tax,tax,' +
      'state,county,county_code,city,city_code,special_district,special_district_code,precision',
    'the CSV header', lines[0]);
    check(lines.length === shown.length + 1, 'one CSV row per transaction', lines.length);
    for (const t of shown) {
      const f = (lines.find((l) => l.split(',')[2] === t.zip) ?? '').split(',');
      check(f.length === 18 && cents(f[4]) === t.amount && cents(f[5]) === t.state &&
        cents(f[6]) === t.county && cents(f[7]) + cents(f[8]) === t.city && cents(f[9]) === t.total,
      `the CSV row at ${t.zip} has the calculator's tax`, f);
    }
    await checkStates(page, csvRows(lines.join('\r\n')).slice(1), base, sessionId, today);
  }

  // On a phone: nothing wider than the screen; a table wider than its card scrolls within a
  // region that the keyboard reaches, with the amount and the tax in its first columns.
  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
  await page.reload();
  check(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    'the page fits a phone\'s width', await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]));
  const wide = await page.$$eval('table', (tables) => tables.filter((t) => {
    const box = t.getBoundingClientRect();
    if (box.width <= 1) return false; // the chart's table for screen readers
    const region = t.closest('.scroll[tabindex="0"]');
    return box.right > window.innerWidth && region === null;
  }).map((t) => t.className));
  check(wide.length === 0, 'every table fits or scrolls in a focusable region', wide);
  const firstColumns = await page.$$eval('table.transactions thead th', (ths) => ths.slice(0, 2).map((th) => th.textContent));
  check(firstColumns.join() === 'Amount,Tax', 'the amount and the tax come first', firstColumns);
  // Every state's tax is in view without scrolling its table.
  const hiddenTax = await page.$$eval('table.jurisdictions', (tables) => tables.filter((t) => {
    const cell = t.querySelector('tfoot td');
    return cell.getBoundingClientRect().right > t.closest('.scroll').getBoundingClientRect().right;
  }).map((t) => t.dataset.state));
  check(hiddenTax.length === 0, 'each state\'s tax is in view on a phone', hiddenTax);
  await page.screenshot({ path: path.join(outDir, 'account-page-phone.png'), fullPage: true });
  await page.setViewport({ width: 1280, height: 900 });
  await page.reload();
  // The chart's figures, for a screen reader: one row per month, this month's tax the period's.
  const chartRows = await page.$$eval('#chart-table tbody tr', (trs) => trs.map((tr) => tr.textContent));
  check(chartRows.length >= 1 && chartRows.some((r) => cents(r) === sum('total')),
    'the chart\'s figures are a table too', chartRows);

  // Calculator keys: two made by the operator, listed on the page by label (as text, never as
  // markup), one revoked with its button; the calculator is refused with that one at once and
  // answered with the other. The other stays listed for the checks below.
  const addKey = async (label) => {
    const { stdout } = await run(process.env.QUENMARKD ?? 'quenmarkd', ['merchant', 'key', 'add',
      '--db', path.join(serverDir, 'quenmarkd.db'), MID, '--label', label]);
    return /shown only this once: (k\S+)/.exec(stdout)?.[1] ?? '';
  };
  // zentabctl reads Pwd from standard input only.
  const setPwd = (value) => spawnSync(zentabctl, ['config', 'set', 'Pwd'],
    { env, input: `${value}\n` }).status;
  const withKey = async (key) => {
    check(setPwd(key) === 0, 'zentabctl takes the key as its Pwd');
    const r = await zentab(['rate', '02134', '--json']);
    setPwd(CALCULATOR_PASSWORD);
    return r;
  };
  const frontKey = await addKey('Front <till>');
  const backKey = await addKey('Back office');
  check((await withKey(frontKey)).code === 0, 'the calculator is answered with a key', frontKey);
  await page.goto(`${base}/account`);
  const keyLabels = await page.$$eval('table.keys tbody th', (ths) => ths.map((th) => th.textContent));
  check(keyLabels.join('|') === 'Front <till>|Back office', 'the keys are listed by label', keyLabels);
  await submit(page, 'table.keys tbody tr:first-child button');
  check((await page.$eval('main', (m) => m.textContent)).includes('The key has been revoked'),
    'a key is revoked from the page');
  check((await withKey(frontKey)).code !== 0, 'the calculator with the revoked key is refused');
  check((await withKey(backKey)).code === 0, 'the other key still answers');
  check(!(await page.content()).includes(backKey.slice(backKey.indexOf('-') + 1)),
    'the page never shows a key');

  // axe-core on every page a merchant sees, at both widths, in a tab of its own that may run
  // the checker's script (the pages' policy allows no script, which the tab above enforces).
  const axePage = await browser.newPage();
  await axePage.setBypassCSP(true);
  const axePages = [
    ['the account', '/account'],
    ['an empty period', '/account?from=2020-01-01&to=2020-12-31'],
    ['a period with an error', '/account?from=2026-02-30&to=x'],
  ];
  // The pages before a login, in a context without the session.
  const outside = await browser.createBrowserContext();
  const loginPage = await outside.newPage();
  await loginPage.setBypassCSP(true);
  const loginPages = [
    ['the login form', async () => loginPage.goto(`${base}/m.cgi?MID=${MID}&Login`)],
    ['a refused login', async () => {
      await loginPage.goto(`${base}/m.cgi?MID=${MID}&Login`);
      await loginPage.type('#pwd', 'wrong-password');
      await submit(loginPage, 'button[type=submit]');
    }],
    ['the account without a session', async () => loginPage.goto(`${base}/account`)],
  ];
  for (const width of [390, 1280]) {
    await axePage.setViewport({ width, height: 844, isMobile: width < 500 });
    for (const [name, url] of axePages) {
      await axePage.goto(`${base}${url}`);
      const found = await axeFindings(axePage);
      check(found.length === 0, `axe-core finds nothing on ${name} at ${width} px`, found);
    }
    await loginPage.setViewport({ width, height: 844, isMobile: width < 500 });
    for (const [name, open] of loginPages) {
      await open();
      const found = await axeFindings(loginPage);
      check(found.length === 0, `axe-core finds nothing on ${name} at ${width} px`, found);
    }
  }
  await axePage.close();
  await outside.close();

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
  {
    const loggedOut = await browser.newPage();
    await loggedOut.setBypassCSP(true);
    for (const width of [390, 1280]) {
      await loggedOut.setViewport({ width, height: 844, isMobile: width < 500 });
      await loggedOut.goto(page.url());
      const found = await axeFindings(loggedOut);
      check(found.length === 0, `axe-core finds nothing on the logged-out page at ${width} px`, found);
    }
    await loggedOut.close();
  }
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
