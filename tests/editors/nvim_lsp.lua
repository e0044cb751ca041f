-- refls in a real client: Neovim (0.7, vim.lsp.start_client) run headless.
-- Opens a copy of examples/reverse.ref with a typo and a sentence laid out
-- badly, then checks the diagnostic's place, the quick fix, going to a
-- definition, formatting and renaming, as an editor does them; with the
-- Vim files of editors/vim, its file type and syntax groups.
--
--   REFLS=build/refls WORK=/tmp/dir EXAMPLE=examples/reverse.ref VIMFILES=editors/vim \
--     nvim --headless --clean -c 'luafile tests/editors/nvim_lsp.lua'
-- Prints "N passed, N failed" and exits with 1 when any failed.
local refls = os.getenv('REFLS')
local work = os.getenv('WORK')
local example = os.getenv('EXAMPLE')
local vimfiles = os.getenv('VIMFILES')
local passed, failed = 0, 0

local function out(text)
  io.stdout:write(text .. '\n')
  io.stdout:flush()
end

local function check(ok, what, detail)
  if ok then
    passed = passed + 1
    out('ok: ' .. what)
  else
    failed = failed + 1
    out('FAIL: ' .. what .. (detail and (': ' .. vim.inspect(detail)) or ''))
  end
end

local function finish()
  out(passed .. ' passed, ' .. failed .. ' failed')
  vim.cmd(failed == 0 and 'qall!' or 'cquit!')
end

local ok, err = pcall(function()
  -- The example with "Revers" for "Reverse" on line 8, and that line's
  -- blanks out of place.
  local lines = vim.fn.readfile(example)
  check(lines[8] == '  s.first e.rest = <Reverse e.rest> s.first;', 'the example is as expected', lines[8])
  lines[8] = '  s.first   e.rest= <Revers e.rest> s.first;'
  local file = work .. '/reverse.ref'
  vim.fn.writefile(lines, file)
  vim.cmd('filetype off')
  vim.opt.runtimepath:prepend(vimfiles)
  vim.cmd('filetype plugin on')
  vim.cmd('syntax on')
  vim.cmd('edit ' .. file)
  local buf = vim.api.nvim_get_current_buf()
  check(vim.bo.filetype == 'refal', 'the file type', vim.bo.filetype)
  local function group(line, column)
    return vim.fn.synIDattr(vim.fn.synID(line, column, 1), 'name')
  end
  local groups = { group(1, 1), group(5, 1), group(5, 8), group(5, 16), group(5, 32), group(8, 3) }
  check(vim.deep_equal(groups, { 'refalLineComment', 'refalDirective', 'refalEntryDefinition', 'refalCall',
                                 'refalString', 'refalVariable' }), 'the syntax groups', groups)

  local published = {}
  local client_id = vim.lsp.start_client({
    name = 'refls',
    cmd = { refls },
    root_dir = work,
    handlers = {
      ['textDocument/publishDiagnostics'] = function(_, result)
        table.insert(published, result)
      end,
    },
  })
  check(client_id ~= nil, 'refls starts')
  vim.lsp.buf_attach_client(buf, client_id)
  local client = vim.lsp.get_client_by_id(client_id)

  -- The diagnostic, at line 8 (7 from 0), on the name's column.
  vim.wait(10000, function() return #published > 0 end, 20)
  local diagnostics = published[#published] and published[#published].diagnostics or {}
  check(#diagnostics == 1, 'one diagnostic', diagnostics)
  local d = diagnostics[1] or { range = { start = {} } }
  check(d.message == 'undefined name Revers; did you mean Reverse?', 'its message', d.message)
  check(d.range.start.line == 7 and d.range.start.character == 21 and d.range['end'].character == 27,
        'its place: line 8, columns 22 to 27', d.range)

  local function request(method, params)
    local r = client.request_sync(method, params, 10000, buf)
    return r and r.result, r and r.err
  end
  local function at(line, character)
    return { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = line, character = character } }
  end

  -- The quick fix.
  local actions = request('textDocument/codeAction', {
    textDocument = { uri = vim.uri_from_bufnr(buf) },
    range = d.range,
    context = { diagnostics = diagnostics },
  }) or {}
  check(#actions == 1 and actions[1].title == 'Change to Reverse', 'the quick fix', actions)
  if actions[1] then vim.lsp.util.apply_workspace_edit(actions[1].edit, 'utf-16') end
  check(vim.api.nvim_buf_get_lines(buf, 7, 8, false)[1] == '  s.first   e.rest= <Reverse e.rest> s.first;',
        'the fix applied', vim.api.nvim_buf_get_lines(buf, 7, 8, false))
  -- The change reaches the server, which finds nothing wrong any more.
  local before = #published
  vim.wait(10000, function() return #published > before and #published[#published].diagnostics == 0 end, 20)
  check(#published > before and #published[#published].diagnostics == 0, 'no diagnostics after the fix',
        published[#published])

  -- Go to the definition of Reverse from its call in Go (line 5).
  local def = request('textDocument/definition', at(4, 24))
  if def and def[1] then def = def[1] end
  check(def and def.range and def.range.start.line == 6 and def.range.start.character == 0,
        'the definition of Reverse is at line 7', def)

  -- Formatting lays line 8 out.
  vim.lsp.buf.formatting_sync(nil, 10000)
  check(vim.api.nvim_buf_get_lines(buf, 7, 8, false)[1] == '  s.first e.rest = <Reverse e.rest> s.first;',
        'formatting', vim.api.nvim_buf_get_lines(buf, 7, 8, false))

  -- Rename Reverse everywhere it stands.
  local edit = request('textDocument/rename', { textDocument = at(6, 2).textDocument, position = at(6, 2).position,
                                                newName = 'Backwards' })
  if edit then vim.lsp.util.apply_workspace_edit(edit, 'utf-16') end
  local text = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n')
  local _, count = text:gsub('Backwards', '')
  check(count == 3 and not text:find('Reverse {') and not text:find('<Reverse'), 'rename: three places', text)
  -- And a variable within its sentence.
  edit = request('textDocument/rename', { textDocument = at(7, 10).textDocument, position = at(7, 10).position,
                                          newName = 'e.tail' })
  if edit then vim.lsp.util.apply_workspace_edit(edit, 'utf-16') end
  check(vim.api.nvim_buf_get_lines(buf, 7, 8, false)[1] == '  s.first e.tail = <Backwards e.tail> s.first;',
        'rename of a variable', vim.api.nvim_buf_get_lines(buf, 7, 8, false))

  vim.lsp.stop_client(client_id)
end)
if not ok then check(false, 'the session ran to its end', err) end
finish()
