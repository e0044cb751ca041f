// The playground's page: the editor, the controls, the output, the
// profile, the listing and the stepper. The compiler and refrun run in
// workers (worker.js); the page never waits for them.
import { Compartment, EditorState, StateEffect, StateField, RangeSetBuilder } from '@codemirror/state';
import { EditorView, Decoration, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { StreamLanguage, syntaxHighlighting, HighlightStyle, bracketMatching } from '@codemirror/language';
import { setDiagnostics, lintGutter } from '@codemirror/lint';
import { tags } from '@lezer/highlight';
import { Stepper } from './stepper.js';

const $ = (id) => document.getElementById(id);

// ---- Refal and listings, highlighted ----

const refalSyntax = {
  name: 'refal',
  startState: () => ({ inComment: false, defining: false }),
  token(stream, state) {
    if (state.inComment) {
      if (stream.skipTo('*/')) {
        stream.pos += 2;
        state.inComment = false;
      } else stream.skipToEnd();
      return 'comment';
    }
    if (stream.eatSpace()) return null;
    if (stream.match('//')) {
      stream.skipToEnd();
      return 'comment';
    }
    if (stream.match('/*')) {
      state.inComment = true;
      return 'comment';
    }
    const quote = stream.peek();
    if (quote === "'" || quote === '"') {
      stream.next();
      let c;
      while ((c = stream.next()) != null) {
        if (c === '\\') stream.next();
        else if (c === quote) break;
      }
      return 'string';
    }
    if (stream.match(/^\$ENTRY\b/)) {
      state.defining = true;
      return 'keyword';
    }
    if (stream.match(/^\$[A-Za-z]+/)) return 'keyword';
    if (state.defining && stream.match(/^[A-Za-z][A-Za-z0-9_-]*/)) {
      state.defining = false;
      return 'typeName';
    }
    state.defining = false;
    if (stream.match(/^[set]\.[A-Za-z0-9_-]+/)) return 'variableName';
    if (stream.match(/^[0-9]+/)) return 'number';
    if (stream.match(/^<[A-Za-z][A-Za-z0-9_-]*/)) return 'labelName';
    if (stream.sol() && stream.match(/^[A-Za-z][A-Za-z0-9_-]*/)) return 'typeName';
    if (stream.match(/^[A-Za-z][A-Za-z0-9_-]*/)) return 'atom';
    const c = stream.next();
    if ('<>()'.includes(c)) return 'bracket';
    if ('{};,=:'.includes(c)) return 'operator';
    return null;
  },
};

const listingSyntax = {
  name: 'listing',
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match(';')) {
      stream.skipToEnd();
      return 'comment';
    }
    if (stream.match(/^"([^"\\]|\\.)*"?/)) return 'string';
    if (stream.sol() && stream.match(/^[A-Za-z_.][A-Za-z0-9_.-]*:/)) return 'typeName';
    if (stream.match(/^@[A-Za-z_.][A-Za-z0-9_.-]*/)) return 'labelName';
    if (stream.match(/^[0-9]+/)) return 'number';
    if (stream.match(/^[A-Z][A-Za-z]*/)) return 'keyword';
    stream.next();
    return null;
  },
};

const highlight = HighlightStyle.define([
  { tag: tags.comment, color: '#6a737d', fontStyle: 'italic' },
  { tag: tags.string, color: '#0a7a32' },
  { tag: tags.keyword, color: '#8a2be2', fontWeight: 'bold' },
  { tag: tags.variableName, color: '#b35900' },
  { tag: tags.number, color: '#005cc5' },
  { tag: tags.labelName, color: '#1f4fa8', fontWeight: 'bold' },
  { tag: tags.typeName, color: '#1f4fa8', fontWeight: 'bold' },
  { tag: tags.atom, color: '#24292e' },
  { tag: tags.bracket, color: '#1f4fa8' },
  { tag: tags.operator, color: '#d73a49' },
]);

// ---- marks in the editor: the stepper's sentence ----

const setSentenceMark = StateEffect.define();
const sentenceMark = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const e of tr.effects) if (e.is(setSentenceMark)) marks = e.value;
    return marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// ---- state ----

let examples = [];
let currentName = 'program.ref';
let currentFiles = {};
let lastCompiled = null;   // what the compiler said of the text as it is
let compileTimer = null;

function languageOf(name) {
  return StreamLanguage.define(name.endsWith('.lst') ? listingSyntax : refalSyntax);
}

const language = new Compartment();

const view = new EditorView({
  parent: $('editor'),
  state: EditorState.create({
    doc: '',
    extensions: [
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightActiveLine(),
      drawSelection(),
      history(),
      bracketMatching(),
      keymap.of([...defaultKeymap, ...historyKeymap, { key: 'Mod-Enter', run: () => (run(), true) }]),
      language.of(languageOf('program.ref')),
      syntaxHighlighting(highlight),
      lintGutter(),
      sentenceMark,
      EditorView.updateListener.of((update) => {
        if (update.docChanged) {
          scheduleCompile();
          markStale();
        }
        if (update.selectionSet || update.docChanged) showListingOfCursor();
      }),
    ],
  }),
});

function source() {
  return view.state.doc.toString();
}

function setSource(text, name) {
  currentName = name || 'program.ref';
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    effects: language.reconfigure(languageOf(currentName)),
  });
  $('program-name').textContent = currentName;
}

// ---- workers ----

class WorkerClient {
  constructor() {
    this.start();
  }
  start() {
    this.worker = new Worker('worker.js');
    this.pending = new Map();
    this.nextId = 1;
    this.worker.onmessage = (event) => {
      const done = this.pending.get(event.data.id);
      this.pending.delete(event.data.id);
      if (done) done.resolve(event.data);
    };
    this.worker.onerror = (event) => {
      for (const done of this.pending.values()) done.reject(new Error(event.message || 'worker failed'));
      this.pending.clear();
    };
  }
  ask(request) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ ...request, id });
    });
  }
  // Ends whatever the worker does and starts a new one.
  restart() {
    this.worker.terminate();
    for (const done of this.pending.values()) done.resolve({ stopped: true });
    this.pending.clear();
    this.start();
  }
}

const compiler = new WorkerClient();
let runner = new WorkerClient();

function request(type) {
  return {
    type,
    name: currentName,
    source: source(),
    files: currentFiles,
    warnings: $('warnings').checked,
  };
}

// ---- diagnostics ----

function positionOf(doc, line, column) {
  if (line < 1) return 0;
  if (line > doc.lines) return doc.length;
  const l = doc.line(line);
  return Math.min(l.from + Math.max(column - 1, 0), l.to);
}

function showDiagnostics(compiled) {
  const doc = view.state.doc;
  const marks = [];
  for (const d of compiled.diagnostics) {
    if (d.file !== currentName || d.severity === 'note') continue;
    const from = positionOf(doc, d.line, d.column);
    let to = Math.min(from + Math.max(d.width, 1), doc.line(Math.min(Math.max(d.line, 1), doc.lines)).to);
    if (to <= from) to = Math.min(from + 1, doc.length);
    marks.push({ from, to, severity: d.severity === 'error' ? 'error' : 'warning', message: d.message });
  }
  view.dispatch(setDiagnostics(view.state, marks));
  const list = $('problems');
  list.textContent = '';
  for (const d of compiled.diagnostics) {
    const item = document.createElement('li');
    item.className = d.severity;
    item.dataset.line = d.line;
    item.dataset.column = d.column;
    item.textContent = `${d.file}:${d.line}:${d.column}: ${d.severity}: ${d.message}`;
    item.onclick = () => {
      if (d.file !== currentName) return;
      const at = positionOf(view.state.doc, d.line, d.column);
      view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
      view.focus();
    };
    list.appendChild(item);
  }
  $('problems-box').hidden = compiled.diagnostics.length === 0;
}

let compileGeneration = 0;
async function compileNow() {
  const generation = ++compileGeneration;
  const compiled = await compiler.ask(request('compile'));
  if (generation !== compileGeneration || compiled.stopped) return null;
  lastCompiled = compiled;
  showDiagnostics(compiled);
  showListing(compiled);
  return compiled;
}

function scheduleCompile() {
  clearTimeout(compileTimer);
  compileTimer = setTimeout(compileNow, 300);
}

// ---- the listing beside the source ----

let listingLines = [];

function showListing(compiled) {
  const box = $('listing');
  box.textContent = '';
  listingLines = [];
  if (!compiled.ok) {
    box.textContent = 'No listing: the program does not compile.';
    return;
  }
  const lines = compiled.listing.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  lines.forEach((text, i) => {
    const div = document.createElement('div');
    div.className = 'll';
    const number = document.createElement('span');
    number.className = 'lo';
    const offset = compiled.offsets[i];
    const trimmed = text.trim();
    const instruction = trimmed !== '' && !trimmed.startsWith(';') && !/^[^\s;"]+:\s*(;.*)?$/.test(trimmed);
    number.textContent = instruction && offset !== undefined ? String(offset).padStart(5) : '     ';
    div.appendChild(number);
    div.appendChild(document.createTextNode(' ' + text));
    box.appendChild(div);
    listingLines.push({ div, offset, instruction });
  });
  compiled.sentences = parseMap(compiled.map);
  showListingOfCursor();
}

// The source map: the functions and sentences of the image with their
// places in the source.
function parseMap(text) {
  const functions = [];
  const sentences = [];
  for (const line of text.split('\n')) {
    const f = line.split('\t');
    if (f[0] === 'function') functions.push({ name: f[1], start: +f[2], end: +f[3], file: f[4], line: +f[5], column: +f[6] });
    else if (f[0] === 'sentence') sentences.push({ name: f[1], start: +f[2], file: f[3], line: +f[4], column: +f[5] });
  }
  for (const s of sentences) {
    const fn = functions.find((f) => f.start <= s.start && s.start < f.end);
    const next = sentences.filter((t) => t.start > s.start && fn && t.start < fn.end).map((t) => t.start);
    s.end = next.length ? Math.min(...next) : fn ? fn.end : s.start + 1;
    s.function = fn;
  }
  return { functions, sentences };
}

const before = (a, b) => a.line < b.line || (a.line === b.line && a.column <= b.column);

// The sentence whose text holds the place (line, column), or null.
function sentenceAt(map, line, column) {
  const here = { line, column };
  let best = null;
  for (const s of map.sentences) {
    if (s.file !== currentName || !before(s, here)) continue;
    if (!best || before(best, s)) best = s;
  }
  if (!best) return null;
  // A function that starts between that sentence and the place: the place
  // is in its head.
  for (const f of map.functions) {
    if (f.file === currentName && before(best, f) && before(f, here) && f !== best.function) return null;
  }
  return best;
}

function showListingOfCursor() {
  if (!lastCompiled || !lastCompiled.ok || !lastCompiled.sentences) return;
  const head = view.state.selection.main.head;
  const line = view.state.doc.lineAt(head);
  const s = sentenceAt(lastCompiled.sentences, line.number, head - line.from + 1);
  highlightListing(s);
}

function highlightListing(s) {
  let first = null;
  for (const l of listingLines) {
    const on = !!s && l.instruction && l.offset >= s.start && l.offset < s.end;
    l.div.classList.toggle('current', on);
    if (on && !first) first = l.div;
  }
  $('listing-sentence').textContent = s ? `sentence of ${s.name} at line ${s.line}, offsets ${s.start} to ${s.end - 1}` : '';
  if (first) {
    const box = $('listing');
    const top = first.offsetTop - box.offsetTop;
    if (top < box.scrollTop || top > box.scrollTop + box.clientHeight - 40) box.scrollTop = Math.max(top - 40, 0);
  }
}

// ---- running ----

let running = false;
let runStarted = 0;
let runTimer = null;

function setStatus(text, state) {
  const status = $('status');
  status.textContent = text;
  status.dataset.state = state;
}

function markStale() {
  if ($('status').dataset.state === 'done') $('status').classList.add('stale');
}

// Another example starts with empty output: what was shown belongs to the
// program before it. (A run still going ends as it would.)
function clearOutput() {
  stepper.reset();
  if (running) return;
  $('protocol').textContent = '';
  $('messages').textContent = '';
  showProfile('');
  $('status').classList.remove('stale');
  delete $('status').dataset.completion;
  setStatus('Ready.', 'idle');
}

function traceFrom() {
  const n = Number($('trace').value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function budget() {
  const n = Number($('budget').value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

const completions = {
  0: 'completed normally',
  1: 'stopped abnormally (completion code 1)',
  2: 'ran out of memory (completion code 2)',
};

async function run() {
  if (running) return;
  running = true;
  $('run').disabled = true;
  $('stop').disabled = false;
  $('status').classList.remove('stale');
  setStatus('Running…', 'running');
  $('protocol').textContent = '';
  $('messages').textContent = '';
  runStarted = performance.now();
  runTimer = setInterval(() => setStatus(`Running… ${((performance.now() - runStarted) / 1000).toFixed(1)} s`, 'running'), 250);
  const reply = await runner.ask({ ...request('run'), input: $('input').value, budget: budget(), traceFrom: traceFrom(), profile: true });
  clearInterval(runTimer);
  running = false;
  $('run').disabled = false;
  $('stop').disabled = true;
  if (reply.stopped) {
    setStatus(`Stopped by you after ${((performance.now() - runStarted) / 1000).toFixed(1)} s.`, 'stopped');
    return;
  }
  if (reply.error) {
    setStatus('The playground failed: ' + reply.error, 'failed');
    return;
  }
  lastCompiled = reply.compiled;
  showDiagnostics(reply.compiled);
  showListing(reply.compiled);
  if (!reply.compiled.ok) {
    setStatus('The program does not compile: see the problems under the editor.', 'error');
    showTab('output');
    return;
  }
  $('protocol').textContent = reply.protocol;
  $('messages').textContent = reply.messages;
  if (!reply.ran) setStatus('refrun did not run the image.', 'error');
  else setStatus(`Run ${completions[reply.completionCode] || 'ended'} after ${reply.steps} steps (${reply.milliseconds.toFixed(0)} ms).`, 'done');
  $('status').dataset.completion = reply.completionCode;
  showProfile(reply.profile);
  showTab('output');
}

function stop() {
  if (stepper.stop()) return;
  if (!running) return;
  runner.restart();
}

// ---- the profile ----

function parseCsv(text) {
  const rows = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    const row = [];
    let field = '';
    let quoted = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (quoted) {
        if (c === '"' && line[i + 1] === '"') {
          field += '"';
          i++;
        } else if (c === '"') quoted = false;
        else field += c;
      } else if (c === '"') quoted = true;
      else if (c === ',') {
        row.push(field);
        field = '';
      } else field += c;
    }
    row.push(field);
    rows.push(row);
  }
  return rows;
}

function showProfile(csv) {
  const table = $('profile');
  table.textContent = '';
  const rows = parseCsv(csv || '');
  if (rows.length < 2) {
    table.textContent = 'No profile.';
    return;
  }
  const heads = { function: 'Function', steps: 'Steps', share: 'Share %', instructions: 'Instructions', builtin_calls: 'Built-in calls' };
  const thead = table.createTHead().insertRow();
  for (const h of rows[0]) {
    const th = document.createElement('th');
    th.textContent = heads[h] || h;
    thead.appendChild(th);
  }
  const body = table.createTBody();
  const most = Math.max(...rows.slice(1, -1).map((r) => Number(r[1]) || 0), 1);
  for (const r of rows.slice(1)) {
    const tr = body.insertRow();
    if (r[0] === 'total') tr.className = 'total';
    r.forEach((value, i) => {
      const td = tr.insertCell();
      td.textContent = value;
      if (i > 0) td.className = 'n';
      if (i === 1 && r[0] !== 'total') td.style.background = `linear-gradient(to right, #dbe8fb ${(100 * Number(value)) / most}%, transparent 0)`;
    });
  }
}

// ---- tabs ----

function showTab(name) {
  for (const b of document.querySelectorAll('.tabs button')) b.classList.toggle('on', b.dataset.tab === name);
  for (const p of document.querySelectorAll('.panel')) p.hidden = p.id !== 'panel-' + name;
}

// ---- the URL: program, input and options ----

function toBase64Url(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

function shareLink() {
  const p = new URLSearchParams();
  p.set('name', currentName);
  const example = examples.find((e) => e.name === currentName && Object.keys(e.files).length > 0);
  if (example) p.set('example', example.id);
  p.set('src', toBase64Url(source()));
  if ($('input').value) p.set('in', toBase64Url($('input').value));
  if (budget()) p.set('budget', String(budget()));
  if (traceFrom()) p.set('trace', String(traceFrom()));
  if (!$('warnings').checked) p.set('warnings', '0');
  return location.origin + location.pathname + '#' + p.toString();
}

async function share() {
  const link = shareLink();
  window.history.replaceState(null, '', link);
  $('share-link').value = link;
  $('share-box').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(link);
    $('share-note').textContent = 'Copied to the clipboard.';
  } catch (e) {
    $('share-note').textContent = 'Copy the link above.';
  }
}

function loadFromUrl() {
  if (!location.hash) return false;
  const p = new URLSearchParams(location.hash.slice(1));
  if (!p.has('src')) return false;
  const example = examples.find((e) => e.id === p.get('example'));
  currentFiles = example ? example.files : {};
  setSource(fromBase64Url(p.get('src')), p.get('name') || 'program.ref');
  $('input').value = p.has('in') ? fromBase64Url(p.get('in')) : '';
  $('budget').value = p.get('budget') || '';
  $('trace').value = p.get('trace') || '';
  $('warnings').checked = p.get('warnings') !== '0';
  $('examples').value = '';
  return true;
}

// ---- examples ----

function loadExample(id) {
  const e = examples.find((x) => x.id === id);
  if (!e) return;
  currentFiles = e.files;
  setSource(e.source, e.name);
  $('input').value = e.input;
  $('trace').value = e.trace ? String(e.trace) : '';
  $('examples').value = id;
  $('share-box').hidden = true;
  clearOutput();
  window.history.replaceState(null, '', location.pathname);
}

async function start() {
  examples = await (await fetch('examples.json')).json();
  const menu = $('examples');
  for (const e of examples) {
    const option = document.createElement('option');
    option.value = e.id;
    option.textContent = e.id + (e.name.endsWith('.lst') ? ' (listing)' : '');
    menu.appendChild(option);
  }
  menu.onchange = () => loadExample(menu.value);
  if (!loadFromUrl()) loadExample(examples.some((e) => e.id === 'fib.ref') ? 'fib.ref' : examples[0].id);
  $('run').onclick = run;
  $('step-open').onclick = () => {
    showTab('stepper');
    stepper.start();
  };
  $('stop').onclick = stop;
  $('share').onclick = share;
  for (const b of document.querySelectorAll('.tabs button')) b.onclick = () => showTab(b.dataset.tab);
  $('warnings').onchange = scheduleCompile;
  showTab('output');
  stepper.attach();
  await compileNow();
  document.body.dataset.ready = '1';
}

// ---- the stepper ----

// The lines of the sentence that starts on the line: up to the one that
// ends it with ";" or the function's "}" (outside comments and quotes).
function sentenceEnd(doc, line) {
  for (let l = line; l <= doc.lines && l < line + 40; l++) {
    const text = doc.line(l).text.replace(/\/\/.*$/, '').replace(/'([^'\\]|\\.)*'|"([^"\\]|\\.)*"/g, '');
    if (/[;}]/.test(text)) return l;
  }
  return line;
}

const stepper = new Stepper({
  newWorker: () => new WorkerClient(),
  request: () => ({ ...request('step'), input: $('input').value }),
  budget,
  compiled(compiled) {
    lastCompiled = compiled;
    showDiagnostics(compiled);
    showListing(compiled);
  },
  // The sentence that starts at the place, or only the line of a call.
  markSentence(place, lineOnly) {
    const doc = view.state.doc;
    if (!place || place.file !== currentName || place.line < 1 || place.line > doc.lines) {
      view.dispatch({ effects: setSentenceMark.of(Decoration.none) });
      return;
    }
    const b = new RangeSetBuilder();
    const last = lineOnly ? place.line : sentenceEnd(doc, place.line);
    for (let l = place.line; l <= last; l++) b.add(doc.line(l).from, doc.line(l).from, Decoration.line({ class: 'cm-stepped' }));
    view.dispatch({
      effects: [setSentenceMark.of(b.finish()), EditorView.scrollIntoView(positionOf(doc, place.line, place.column), { y: 'center' })],
    });
  },
});

if ('serviceWorker' in navigator && location.protocol.startsWith('http')) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

window.playground = { view, setSource, source, loadExample, shareLink, run, stop, stepper, examples: () => examples };
start();
