// The playground tested in headless Chromium (scripts/web-test.sh starts
// it): node web/test.js URL EXAMPLES-FOLDER REFRUN REFCOMP SCREENSHOTS.
// Prints a line for each check and "N passed, N failed"; exits 1 on a
// failure.
const puppeteer = require('puppeteer-core');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [url, examplesDir, refrun, refcomp, shots] = process.argv.slice(2);
const timeout = 60000;  // the machine is loaded: generous
let passed = 0;
let failed = 0;
const consoleErrors = [];

async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok      ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAILED  ${name}\n        ${String(e && e.stack ? e.stack : e).split('\n').slice(0, 4).join('\n        ')}`);
  }
}

function expectEqual(actual, expected, what) {
  if (actual === expected) return;
  let at = 0;
  while (at < actual.length && actual[at] === expected[at]) at++;
  throw new Error(`${what}: differs at character ${at}: got ${JSON.stringify(actual.slice(at, at + 60))}, ` +
                  `expected ${JSON.stringify(expected.slice(at, at + 60))}`);
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

async function openPage(browser, address = url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 860 });
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(`${m.text()} (${JSON.stringify(m.location())})`);
  });
  page.on('pageerror', (e) => consoleErrors.push('page error: ' + e.message));
  await page.goto(address);
  await page.waitForSelector('body[data-ready="1"]', { timeout });
  return page;
}

// Runs what the page holds and waits for the run's end.
async function runOnPage(page) {
  await page.evaluate(() => { document.getElementById('status').dataset.state = 'clicked'; });
  await page.click('#run');
  await page.waitForFunction(() => ['done', 'error', 'failed'].includes(document.getElementById('status').dataset.state),
                             { timeout });
  return page.evaluate(() => ({
    state: document.getElementById('status').dataset.state,
    status: document.getElementById('status').textContent,
    completion: document.getElementById('status').dataset.completion,
    protocol: document.getElementById('protocol').textContent,
    messages: document.getElementById('messages').textContent,
  }));
}

async function setSource(page, text) {
  await page.evaluate((t) => window.playground.setSource(t, 'program.ref'), text);
}

function directives(source) {
  const d = { trace: 0, cc: 0 };
  for (const line of source.split('\n')) {
    const m = /^(?:\/\/!|;!)\s*(trace|cc)\s+(\d+)/.exec(line);
    if (m) d[m[1]] = Number(m[2]);
  }
  return d;
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    const page = await openPage(browser);
    const examples = await page.evaluate(() => window.playground.examples());

    // Every example, from the menu, gives its .expected protocol byte for
    // byte (and nothing on the messages unless it ends abnormally).
    for (const e of examples) {
      await check(`example ${e.id} runs to its expected protocol`, async () => {
        await page.select('#examples', e.id);
        const expected = fs.readFileSync(path.join(examplesDir, e.id.replace(/\.(ref|lst)$/, '.expected')), 'utf8');
        const d = directives(e.source);
        const r = await runOnPage(page);
        expectEqual(r.state, 'done', 'state');
        expectEqual(r.protocol, expected, 'protocol');
        expectEqual(r.completion, String(d.cc), 'completion code');
        if (d.cc === 0) expectEqual(r.messages, '', 'messages');
      });
    }

    await check('another example starts with empty output and no stepped run', async () => {
      await page.select('#examples', 'fib.ref');
      expectEqual((await runOnPage(page)).state, 'done', 'state after the run');
      await page.click('#step-open');
      await page.waitForSelector('body[data-stepped="1"]', { timeout });
      await page.select('#examples', 'wordfreq.ref');
      const shown = await page.evaluate(() => ({
        state: document.getElementById('status').dataset.state,
        status: document.getElementById('status').textContent,
        protocol: document.getElementById('protocol').textContent,
        profile: document.getElementById('profile').textContent,
        stepped: document.getElementById('field-before').textContent + document.getElementById('step-what').textContent,
        forward: document.getElementById('step-forward').disabled,
      }));
      expectEqual(shown.state, 'idle', 'state');
      expectEqual(shown.status, 'Ready.', 'status');
      expectEqual(shown.protocol, '', 'protocol');
      expectEqual(shown.profile, 'No profile.', 'profile');
      expectEqual(shown.stepped, '', 'stepper');
      expectEqual(shown.forward, true, 'Forward disabled');
      await page.click('.tabs button[data-tab="output"]');
    });

    await check('a compile error is shown at its line and column, with its message', async () => {
      await setSource(page, '$ENTRY Go { = <F 1>; }\n\nF {\n  s.x = <G s.x>;\n}\n');
      await page.waitForSelector('#problems li.error', { timeout });
      const shown = await page.evaluate(() => {
        const lines = [...document.querySelectorAll('#editor .cm-line')];
        const marked = lines.findIndex((l) => l.querySelector('.cm-lintRange-error'));
        const mark = document.querySelector('#editor .cm-lintRange-error');
        return { line: marked + 1, text: mark && mark.textContent, problem: document.querySelector('#problems li.error').textContent };
      });
      expectEqual(shown.line, 4, 'underlined line');
      expectEqual(shown.text, 'G', 'underlined text');
      expect(/^program\.ref:4:10: error: undefined name G/.test(shown.problem), 'problem: ' + shown.problem);
      const r = await runOnPage(page);
      expectEqual(r.state, 'error', 'state of a run');
    });

    await check('a runaway loop stops at the step budget, explained', async () => {
      await setSource(page, '$ENTRY Go { = <Loop 0>; }\nLoop { s.n = <Loop <Add s.n 1>>; }\n');
      await page.$eval('#budget', (b) => { b.value = '20000'; });
      const r = await runOnPage(page);
      expectEqual(r.completion, '1', 'completion code');
      expect(/^refrun: step 20001: step budget of 20000 used up in (Loop|Add)/.test(r.messages), 'messages: ' + r.messages);
      await page.$eval('#budget', (b) => { b.value = ''; });
    });

    await check('Stop ends a runaway loop, and the next run works', async () => {
      await setSource(page, '$ENTRY Go { = <Loop>; }\nLoop { = <Loop>; }\n');
      await page.click('#run');
      await page.waitForFunction(() => document.getElementById('status').dataset.state === 'running', { timeout });
      await new Promise((resolve) => setTimeout(resolve, 1500));
      expectEqual(await page.$eval('#status', (s) => s.dataset.state), 'running', 'state after 1.5 s');
      await page.click('#stop');
      await page.waitForFunction(() => document.getElementById('status').dataset.state === 'stopped', { timeout });
      await page.select('#examples', 'fib.ref');
      const r = await runOnPage(page);
      expectEqual(r.protocol, fs.readFileSync(path.join(examplesDir, 'fib.expected'), 'utf8'), 'protocol after Stop');
    });

    await check('a shared link reproduces the program, its input, its options and its run', async () => {
      await page.select('#examples', 'wordfreq.ref');
      await page.evaluate(() => window.playground.setSource(window.playground.source() + '\n// shared, ünïcode\n', 'wordfreq.ref'));
      await page.$eval('#budget', (b) => { b.value = '100000'; });
      const first = await runOnPage(page);
      await page.click('#share');
      const link = await page.$eval('#share-link', (i) => i.value);
      expect(link.includes('#'), 'link: ' + link);
      const other = await openPage(browser, link);
      const same = await other.evaluate(() => ({
        source: window.playground.source(),
        input: document.getElementById('input').value,
        budget: document.getElementById('budget').value,
      }));
      const original = await page.evaluate(() => ({
        source: window.playground.source(),
        input: document.getElementById('input').value,
        budget: document.getElementById('budget').value,
      }));
      expectEqual(JSON.stringify(same), JSON.stringify(original), 'what the link holds');
      const again = await runOnPage(other);
      expectEqual(again.protocol, first.protocol, 'protocol');
      await other.close();
      await page.$eval('#budget', (b) => { b.value = ''; });
    });

    await check('the listing highlights the instructions of the sentence under the cursor', async () => {
      await page.select('#examples', 'fib.ref');
      await page.click('[data-tab=listing]');
      // Line 19: "  s.k s.a s.b = <Loop <Sub s.k 1> s.b <Add s.a s.b>>;"
      await page.evaluate(() => {
        const v = window.playground.view;
        v.dispatch({ selection: { anchor: v.state.doc.line(19).from + 4 } });
      });
      await page.waitForSelector('#listing .ll.current', { timeout });
      const lines = await page.$$eval('#listing .ll.current', (ls) => ls.map((l) => l.textContent.trim().replace(/\s+/g, ' ')));
      expect(lines.some((l) => /OpenLabelledCall @Loop/.test(l)), 'no call of Loop among ' + lines.join(' | '));
      expect(!lines.some((l) => /SkipName/.test(l)), 'a name header among ' + lines.join(' | '));
    });

    await stepperChecks(browser, page);

    await check('once loaded, the page works offline', async () => {
      const offline = await openPage(browser);
      await offline.evaluate(() => navigator.serviceWorker.ready);
      await offline.reload();  // now under the service worker, which caches what it serves
      await offline.waitForSelector('body[data-ready="1"]', { timeout });
      await offline.setOfflineMode(true);
      await offline.reload();
      await offline.waitForSelector('body[data-ready="1"]', { timeout });
      await offline.select('#examples', 'fib.ref');
      const r = await runOnPage(offline);
      expectEqual(r.protocol, fs.readFileSync(path.join(examplesDir, 'fib.expected'), 'utf8'), 'protocol offline');
      await offline.close();
    });

    await check('no errors on the console', async () => {
      expect(consoleErrors.length === 0, consoleErrors.join('\n'));
    });
  } finally {
    await browser.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.log(String(e && e.stack ? e.stack : e));
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});

// The "I:" line of step n in the native trace of the example.
function nativeViewField(example, n) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));
  try {
    const source = path.join(dir, example.name);
    fs.writeFileSync(source, example.source);
    for (const [name, text] of Object.entries(example.files)) fs.writeFileSync(path.join(dir, name), text);
    const image = path.join(dir, 'program.img');
    execFileSync(refcomp, [source, '-o', image]);
    fs.writeFileSync(path.join(dir, 'input'), example.input);
    const protocol = path.join(dir, 'protocol');
    execFileSync(refrun, ['--utf8', image, path.join(dir, 'input'), protocol, '/dev/null', '/dev/null', String(n)]);
    const text = fs.readFileSync(protocol, 'utf8');
    const at = text.indexOf(`\nS:${n}\n`);
    expect(at >= 0, `no step ${n} in the native trace`);
    const line = text.slice(at).split('\n').find((l) => l.startsWith('I:'));
    return line.slice(2).trim();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The active call of the stepper's picture before the step, written as
// the trace writes an expression: K /Name/ ... . for a call, ( ) for
// brackets, 'c' for a character, /N/ for a number, /Name/ for a name.
async function shownActiveCall(page) {
  return page.evaluate(() => {
    const write = (node) => {
      const out = [];
      for (const child of node.children) {
        if (child.classList.contains('call')) {
          out.push('K', `/${child.dataset.function}/`, ...write(child.querySelector(':scope > .args')), '.');
        } else if (child.classList.contains('paren')) out.push('(', ...write(child), ')');
        else if (child.classList.contains('chars')) for (const c of child.children) out.push(`'${c.textContent}'`);
        else if (child.classList.contains('num') || child.classList.contains('name')) out.push(`/${child.textContent}/`);
        else if (child.classList.contains('ch')) out.push(`'${child.textContent}'`);
      }
      return out;
    };
    const active = document.querySelectorAll('#field-before .call.active');
    if (active.length !== 1) return `${active.length} active calls`;
    const holder = document.createElement('div');
    holder.appendChild(active[0].cloneNode(true));
    return write(holder).join(' ');
  });
}

async function goToStep(page, n) {
  await page.$eval('#step-number', (i, value) => { i.value = value; }, String(n));
  await page.click('#step-go');
  await page.waitForSelector(`body[data-stepped="${n}"]`, { timeout });
}

async function stepperChecks(browser, page) {
  void browser;
  const examples = await page.evaluate(() => window.playground.examples());
  const cases = [
    { id: 'fib.ref', steps: [1, 5, 37, 200], shot: 37 },
    { id: 'reverse.ref', steps: [2, 5] },
    { id: 'wordfreq.ref', steps: [3, 60], shot: 60 },
    { id: 'sort.ref', steps: [25] },
  ];
  for (const c of cases) {
    const example = examples.find((e) => e.id === c.id);
    await check(`stepping ${c.id} to steps ${c.steps.join(', ')} shows the trace's active call, forwards and back`, async () => {
      await page.select('#examples', c.id);
      await page.evaluate(() => { document.body.dataset.stepped = ''; });
      await page.click('#step-open');
      await page.waitForSelector('body[data-stepped="1"]', { timeout });
      for (const n of c.steps) {
        await goToStep(page, n);
        expectEqual(await shownActiveCall(page), nativeViewField(example, n), `active call of step ${n}`);
        if (n === c.shot) await page.screenshot({ path: path.join(shots, `stepper-${c.id.replace(/\W+/g, '-')}-${n}.png`) });
      }
      // Back one step, then forward again.
      const last = c.steps[c.steps.length - 1];
      await page.click('#step-back');
      await page.waitForSelector(`body[data-stepped="${last - 1}"]`, { timeout });
      expectEqual(await shownActiveCall(page), nativeViewField(example, last - 1), `active call of step ${last - 1}, back`);
      await page.click('#step-forward');
      await page.waitForSelector(`body[data-stepped="${last}"]`, { timeout });
      expectEqual(await shownActiveCall(page), nativeViewField(example, last), `active call of step ${last}, forward again`);
    });
  }

  await check('a step marks what replaced the call, highlights its sentence in the editor and shows its variables', async () => {
    await page.select('#examples', 'fib.ref');
    await page.evaluate(() => { document.body.dataset.stepped = ''; });
    await page.click('#step-open');
    await page.waitForSelector('body[data-stepped="1"]', { timeout });
    await goToStep(page, 2);
    const shown = await page.evaluate(() => ({
      replaced: [...document.querySelectorAll('#field-after > .replaced')].map((n) => n.dataset.function),
      marked: [...document.querySelectorAll('#editor .cm-line.cm-stepped')].map((l) => l.textContent.trim()),
      what: document.getElementById('step-what').textContent,
      variables: [...document.querySelectorAll('#step-variables tr')].map((r) => [...r.cells].map((c) => c.textContent).join('=')),
    }));
    // Step 2 runs <Table 0 15> by Table's first sentence (line 9), whose
    // condition is a call of Table's own with <Compare 0 15> in it.
    expectEqual(JSON.stringify(shown.replaced), JSON.stringify(['Table']), 'marked replacement');
    expectEqual(JSON.stringify(shown.marked), JSON.stringify(["s.n s.last, <Compare s.n s.last> : '>' = ;"]), 'sentence');
    expect(/sentence 1 of Table \(line 9\)/.test(shown.what), shown.what);
    expectEqual(JSON.stringify(shown.variables), JSON.stringify(['s.n=0', 's.last=15']), 'variables');
  });

  await check('run to the next call of a function, and a run that stops abnormally', async () => {
    await page.select('#examples', 'fib.ref');
    await page.evaluate(() => { document.body.dataset.stepped = ''; });
    await page.click('#step-open');
    await page.waitForSelector('body[data-stepped="1"]', { timeout });
    await goToStep(page, 10);
    await page.$eval('#step-function', (i) => { i.value = 'Loop'; });
    await page.evaluate(() => { document.body.dataset.stepped = ''; });
    await page.click('#step-call');
    await page.waitForFunction(() => /^\d+$/.test(document.body.dataset.stepped), { timeout });
    const n = Number(await page.evaluate(() => document.body.dataset.stepped));
    expect(n > 10, 'step ' + n);
    const example = (await page.evaluate(() => window.playground.examples())).find((e) => e.id === 'fib.ref');
    const active = await shownActiveCall(page);
    expect(active.startsWith('K /Loop/'), active);
    expectEqual(active, nativeViewField(example, n), 'active call');
    // The first call of Loop after step 10 is the one shown: none between.
    for (let k = 11; k < n; k++) expect(!nativeViewField(example, k).startsWith('K /Loop/'), `step ${k} calls Loop`);
    await page.screenshot({ path: path.join(shots, 'stepper-run-to-call.png') });

    await page.select('#examples', 'nomatch.lst');
    await page.evaluate(() => { document.body.dataset.stepped = ''; });
    await page.click('#step-open');
    await page.waitForSelector('body[data-stepped="1"]', { timeout });
    // Its fourth step finds no sentence for <Digit '7'>: the run ends after three.
    await goToStep(page, 4);
    const what = await page.$eval('#step-what', (w) => w.textContent);
    expect(/no sentence of Digit matches/.test(what), what);
    await page.screenshot({ path: path.join(shots, 'stepper-no-match.png') });
  });

  await check('Stop ends stepping through a runaway loop', async () => {
    await setSource(page, '$ENTRY Go { = <Loop>; }\nLoop { = <Loop>; }\n');
    await page.evaluate(() => { document.body.dataset.stepped = ''; });
    await page.click('#step-open');
    await page.waitForSelector('body[data-stepped="1"]', { timeout });
    await page.$eval('#step-function', (i) => { i.value = 'Never'; });
    await page.click('#step-call');
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await page.click('#stop');
    await page.waitForSelector('body[data-stepped="stopped"]', { timeout });
  });
}
