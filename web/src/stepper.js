// The stepper: a run shown step by step, each step as two pictures of the
// view field, before it (the call it runs highlighted) and after it (what
// took the call's place marked). The worker keeps the run (the stepping
// of debug/stepper.h) and draws nothing; this file draws.

const el = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};

// A term as a box: a call (its function's name on its tab), brackets, a
// run of characters in quotes, a number, a name.
function drawTerms(terms, into, marks, path = []) {
  let run = null;
  terms.forEach((t, i) => {
    const here = [...path, i];
    const key = here.join('.');
    let node;
    if ('c' in t) {
      if (!run || marks.wrapAt(key)) {
        run = el('span', 'chars');
        into.appendChild(run);
      }
      const ch = el('span', 'ch', t.c);
      if (t.c === ' ') ch.classList.add('blank');
      ch.dataset.path = key;
      if (marks.replaced(here)) ch.classList.add('replaced');
      run.appendChild(ch);
      return;
    }
    run = null;
    if ('n' in t) node = el('span', 'num', String(t.n));
    else if ('s' in t) node = el('span', 'name', t.s);
    else if ('u' in t) node = el('span', 'unknown', `?${t.u}`);
    else if ('p' in t) {
      node = el('span', 'paren');
      drawTerms(t.p, node, marks, here);
    } else {
      node = el('span', 'call');
      const tab = el('span', 'fn', t.f === null ? '?' : t.f);
      node.dataset.function = t.f === null ? '' : t.f;
      node.appendChild(tab);
      const body = el('span', 'args');
      drawTerms(t.a, body, marks, here);
      node.appendChild(body);
      if (marks.active(here)) node.classList.add('active');
    }
    node.dataset.path = key;
    if (marks.replaced(here)) node.classList.add('replaced');
    into.appendChild(node);
  });
}

const samePath = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// The terms of the picture after a step that took the call's place: at the
// call's path, as many terms as the replacement has (checked against it).
function replacedRange(picture) {
  if (!picture.stepped || !picture.matched || picture.path.length === 0) return null;
  const parentPath = picture.path.slice(0, -1);
  const at = picture.path[picture.path.length - 1];
  let terms = picture.after;
  for (const i of parentPath) {
    const t = terms[i];
    if (!t) return null;
    terms = t.p || t.a;
    if (!terms) return null;
  }
  const count = picture.replacement.length;
  if (JSON.stringify(terms.slice(at, at + count)) !== JSON.stringify(picture.replacement)) return null;
  return { parentPath, from: at, to: at + count };
}

export class Stepper {
  constructor(page) {
    this.page = page;
    this.client = null;
    this.picture = null;
    this.busy = false;
  }

  attach() {
    const panel = document.getElementById('panel-stepper');
    panel.innerHTML = `
      <div class="stepper-controls">
        <button id="step-start" title="Compile the program and stand before its first step">⟲ Start</button>
        <button id="step-back" title="One step back">◀ Back</button>
        <button id="step-forward" title="One step forward">Forward ▶</button>
        <label>Step <input id="step-number" type="number" min="1" value="1"></label>
        <button id="step-go">Go</button>
        <label>Next call of <input id="step-function" size="10" placeholder="Name"></label>
        <button id="step-call">Run to it ▶▶</button>
      </div>
      <div id="step-status" class="hint">Press Start to step through the program's run.</div>
      <div id="step-what"></div>
      <div id="step-variables"></div>
      <div class="pictures">
        <div class="caption" id="before-caption">Before the step</div>
        <div class="field" id="field-before"></div>
        <div class="caption" id="after-caption">After the step</div>
        <div class="field" id="field-after"></div>
      </div>
      <div class="caption">Output so far</div>
      <pre id="step-protocol"></pre>`;
    const $ = (id) => document.getElementById(id);
    $('step-start').onclick = () => this.start();
    $('step-back').onclick = () => this.show(this.current() - 1);
    $('step-forward').onclick = () => this.show(this.current() + 1);
    $('step-go').onclick = () => this.show(Number($('step-number').value) || 1);
    $('step-number').onkeydown = (e) => { if (e.key === 'Enter') this.show(Number(e.target.value) || 1); };
    $('step-call').onclick = () => this.runToCall($('step-function').value.trim());
    $('step-function').onkeydown = (e) => { if (e.key === 'Enter') this.runToCall(e.target.value.trim()); };
    this.enable(false);
  }

  current() {
    return this.picture ? this.picture.step : 0;
  }

  // Forgets the run it showed, as when the page opened: another program is
  // in the editor. Not while the worker is busy (Stop ends that).
  reset() {
    if (this.busy || !document.getElementById('step-status')) return;
    this.picture = null;
    for (const id of ['step-what', 'step-variables', 'field-before', 'field-after', 'step-protocol']) {
      document.getElementById(id).textContent = '';
    }
    document.getElementById('before-caption').textContent = 'Before the step';
    document.getElementById('after-caption').textContent = 'After the step';
    this.status("Press Start to step through the program's run.");
    this.enable(false);
  }

  enable(on) {
    for (const id of ['step-back', 'step-forward', 'step-go', 'step-call']) document.getElementById(id).disabled = !on || this.busy;
    if (on && this.picture) {
      document.getElementById('step-back').disabled = this.busy || this.picture.step <= 1;
      document.getElementById('step-forward').disabled = this.busy || !this.picture.stepped || this.picture.ended;
    }
  }

  status(text, state = '') {
    const s = document.getElementById('step-status');
    s.textContent = text;
    s.dataset.state = state;
  }

  // Stops whatever the worker does (the page's Stop): the run being
  // stepped is lost.
  stop() {
    if (!this.busy || !this.client) return false;
    this.client.restart();
    return true;
  }

  async ask(request) {
    this.busy = true;
    this.enable(true);
    document.getElementById('stop').disabled = false;
    try {
      return await this.client.ask(request);
    } finally {
      this.busy = false;
      document.getElementById('stop').disabled = true;
    }
  }

  async start() {
    if (this.busy) return;
    if (!this.client) this.client = this.page.newWorker();
    this.picture = null;
    this.status('Compiling…', 'busy');
    const reply = await this.ask({ ...this.page.request(), type: 'stepLoad' });
    if (reply.stopped) return this.stopped();
    this.page.compiled(reply.compiled);
    if (!reply.compiled.ok) {
      this.status('The program does not compile: see the problems under the editor.', 'error');
      return this.enable(false);
    }
    if (!reply.loaded) {
      this.status('Cannot step: ' + reply.messages, 'error');
      return this.enable(false);
    }
    this.map = reply.compiled.sentences;
    await this.show(1);
  }

  stopped() {
    this.picture = null;
    this.status('Stopped. Press Start to step again.', 'stopped');
    this.enable(false);
    document.body.dataset.stepped = 'stopped';
  }

  async show(n) {
    if (this.busy || !this.client) return;
    n = Math.max(1, Math.floor(n));
    this.status(`Going to step ${n}…`, 'busy');
    const reply = await this.ask({ type: 'stepShow', step: n });
    if (reply.stopped) return this.stopped();
    if (reply.error) {
      this.status(reply.error, 'error');
      return this.enable(false);
    }
    this.draw(reply.picture);
  }

  async runToCall(name) {
    if (this.busy || !this.client || !name) return;
    this.status(`Running to the next call of ${name}…`, 'busy');
    const budget = this.page.budget() || 10000000;
    const reply = await this.ask({ type: 'stepFind', from: this.current(), function: name, budget });
    if (reply.stopped) return this.stopped();
    if (reply.found < 0) {
      await this.show(this.current());
      this.status(`No call of ${name} after step ${this.current()} (within ${budget} steps).`, 'error');
      return;
    }
    await this.show(reply.found);
  }

  draw(p) {
    this.picture = p;
    const $ = (id) => document.getElementById(id);
    $('step-number').value = String(p.step);
    const ended = p.ended ? ` The run ended after step ${p.steps}, ${['normally', 'abnormally', 'out of memory'][p.completion] || ''}.` : '';
    if (!p.stepped) {
      this.status(`There is no step ${p.step}: the run ended after step ${p.reached}.`, 'end');
    } else this.status(`Step ${p.step}.${ended}`, 'shown');
    const what = $('step-what');
    what.textContent = '';
    const call = p.next.f === null ? 'a call that names no function' : `<${p.next.f}…>`;
    if (p.stepped && p.matched) {
      what.appendChild(el('span', '', `Step ${p.step} replaces the call ${call} `));
      if (p.sentence > 0) what.appendChild(el('span', 'sentence', `by sentence ${p.sentence} of ${p.next.f} (line ${p.place.line})`));
      else what.appendChild(el('span', 'sentence', `(${p.next.f} is done by the machine or the library)`));
    } else if (p.stepped) {
      what.appendChild(el('span', 'failed', `Step ${p.step}: no sentence of ${p.next.f} matches the call ${call}: the run stops abnormally.`));
    }
    // Before: the call the step runs highlighted.
    $('before-caption').textContent = `Before step ${p.step}: the call it runs is highlighted`;
    const before = $('field-before');
    before.textContent = '';
    drawTerms(p.before, before, { active: (path) => samePath(path, p.path), replaced: () => false, wrapAt: () => false });
    if (!p.before.length) before.appendChild(el('span', 'empty', 'empty'));
    // After: what took the call's place marked.
    const after = $('field-after');
    after.textContent = '';
    const range = replacedRange(p);
    let caption = 'After: no step';
    if (p.stepped && !p.matched) caption = `After step ${p.step}: nothing, the run stopped with the view field as it was`;
    else if (p.stepped && range && range.to > range.from) caption = `After step ${p.step}: what the step put in the call\u2019s place is marked`;
    else if (p.stepped) caption = `After step ${p.step}: the call is gone (replaced by nothing)`;
    $('after-caption').textContent = caption;
    if (p.stepped && p.matched) {
      const inRange = (path) => range && path.length === range.parentPath.length + 1 && samePath(path.slice(0, -1), range.parentPath) &&
        path[path.length - 1] >= range.from && path[path.length - 1] < range.to;
      drawTerms(p.after, after, {
        active: () => false,
        replaced: inRange,
        wrapAt: (key) => {
          const path = key.split('.').map(Number);
          return range && samePath(path.slice(0, -1), range.parentPath) && (path[path.length - 1] === range.from || path[path.length - 1] === range.to);
        },
      });
      if (!p.after.length) after.appendChild(el('span', 'empty', 'empty'));
    }
    // The sentence that matched and the values its variables took.
    const vars = $('step-variables');
    vars.textContent = '';
    if (p.stepped && p.matched && (p.text || (p.variables && p.variables.length))) {
      if (p.text) vars.appendChild(el('div', 'sentence-text', p.text));
      const table = el('table', 'variables');
      for (const v of p.variables || []) {
        const row = table.insertRow();
        row.insertCell().textContent = v.name;
        const value = el('div', 'field inline');
        drawTerms(v.value, value, { active: () => false, replaced: () => false, wrapAt: () => false });
        if (!v.value.length) value.appendChild(el('span', 'empty', 'empty'));
        row.insertCell().appendChild(value);
      }
      if (p.variables && p.variables.length) vars.appendChild(table);
      else vars.appendChild(el('div', 'hint', 'The sentence has no variables.'));
    }
    $('step-protocol').textContent = p.protocol;
    // The sentence in the editor; for a call the machine does, the call's place.
    if (p.stepped && p.sentence > 0) this.page.markSentence(p.place, false);
    else this.page.markSentence(p.next.place, true);
    this.enable(true);
    document.body.dataset.stepped = String(p.step);
  }
}
