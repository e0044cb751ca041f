// The playground's worker: the compiler and refrun in WebAssembly
// (playground.js and playground.wasm, built from web/playground.cpp). The
// page sends it a program to compile or to run; a run blocks the worker,
// and the page's Stop ends the worker itself.
importScripts('playground.js');

const ready = createPlayground({
  print: () => {},
  printErr: () => {},
}).then((M) => {
  for (const dir of ['/src', '/in', '/out']) M.FS.mkdir(dir);
  return M;
});

function read(M, path) {
  try {
    return M.FS.readFile(path, { encoding: 'utf8' });
  } catch (e) {
    return '';
  }
}

function clearFolder(M, dir) {
  for (const name of M.FS.readdir(dir)) {
    if (name !== '.' && name !== '..') M.FS.unlink(dir + '/' + name);
  }
}

// Compiles the program: its files go to /src, what the compiler says
// comes back.
function compile(M, request) {
  clearFolder(M, '/src');
  clearFolder(M, '/out');
  for (const [name, text] of Object.entries(request.files || {})) M.FS.writeFile('/src/' + name, text);
  M.FS.writeFile('/src/' + request.name, request.source);
  const status = M.ccall('playground_compile', 'number', ['string', 'number'], [request.name, request.warnings ? 1 : 0]);
  const diagnostics = read(M, '/out/diagnostics')
    .split('\n')
    .filter((line) => line)
    .map((line) => {
      const [severity, file, l, c, w, message] = line.split('\t');
      return { severity, file, line: +l, column: +c, width: +w, message };
    });
  return {
    ok: status === 1,
    diagnostics,
    rendered: read(M, '/out/rendered'),
    listing: read(M, '/out/listing'),
    offsets: read(M, '/out/offsets').split('\n').filter((x) => x).map(Number),
    map: read(M, '/out/map'),
  };
}

function run(M, request) {
  const compiled = compile(M, request);
  if (!compiled.ok) return { compiled };
  M.FS.writeFile('/in/input', request.input || '');
  const budget = request.budget > 0 ? request.budget : -1;
  const started = performance.now();
  const ran = M.ccall('playground_run', 'number', ['number', 'number', 'number'], [budget, request.traceFrom || 0, request.profile ? 1 : 0]);
  const [completionCode, steps] = read(M, '/out/outcome').trim().split(' ').map(Number);
  return {
    compiled,
    ran: ran === 1,
    protocol: read(M, '/out/protocol'),
    messages: read(M, '/out/messages'),
    profile: read(M, '/out/profile'),
    completionCode,
    steps,
    milliseconds: performance.now() - started,
  };
}

// Stepping: the program compiled and loaded into the stepper, then
// pictures of steps.
function stepLoad(M, request) {
  const compiled = compile(M, request);
  if (!compiled.ok) return { compiled };
  M.FS.writeFile('/in/input', request.input || '');
  const loaded = M.ccall('playground_step_load', 'number', [], []) === 1;
  return { compiled, loaded, messages: read(M, '/out/messages') };
}

function stepShow(M, request) {
  if (M.ccall('playground_step_show', 'number', ['number'], [request.step]) !== 1) return { error: 'nothing to step' };
  return { picture: JSON.parse(read(M, '/out/step.json')) };
}

function stepFind(M, request) {
  const step = M.ccall('playground_step_find_call', 'number', ['number', 'string', 'number'],
                       [request.from, request.function, request.budget]);
  return { found: step };
}

onmessage = async (event) => {
  const request = event.data;
  const M = await ready;
  let reply;
  try {
    if (request.type === 'compile') reply = compile(M, request);
    else if (request.type === 'run') reply = run(M, request);
    else if (request.type === 'stepLoad') reply = stepLoad(M, request);
    else if (request.type === 'stepShow') reply = stepShow(M, request);
    else if (request.type === 'stepFind') reply = stepFind(M, request);
    else reply = { error: 'unknown request ' + request.type };
  } catch (e) {
    reply = { error: String(e && e.message ? e.message : e) };
  }
  postMessage({ id: request.id, type: request.type, ...reply });
};
