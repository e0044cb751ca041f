" Vim syntax file for Refal as refcomp reads it (refrun).
if exists('b:current_syntax')
  finish
endif

syn keyword refalTodo contained TODO FIXME XXX
syn match refalLineComment "//.*$" contains=refalTodo,@Spell
syn region refalBlockComment start="/\*" end="\*/" contains=refalTodo,@Spell

syn match refalDirective "\$\(ENTRY\|BOX\|LABEL\|INCLUDE\)\>"
syn match refalBadDirective "\$\(ENTRY\>\|BOX\>\|LABEL\>\|INCLUDE\>\)\@![A-Za-z0-9_-]*"

" A string ends at its quote or, not closed, at the end of its line.
syn match refalEscape contained "\\\([ntr\\'\"]\|x\x\x\)"
syn region refalString start="'" skip="\\\\\|\\'" end="'\|$" oneline contains=refalEscape

syn match refalVariable "\<[stev]\.[A-Za-z0-9_-]\+"
syn match refalNumber "-\?\<\d\+\>"
syn match refalName "\<[A-Za-z][A-Za-z0-9_-]*\>"
syn match refalCall "<\s*[A-Za-z][A-Za-z0-9_-]*" contains=refalCallBracket
syn match refalCallBracket contained "<"
syn match refalCallEnd ">"
syn match refalDefinition "^\s*\zs[A-Za-z][A-Za-z0-9_-]*\ze\s*{"
syn match refalEntryDefinition "\(\$ENTRY\s\+\)\@<=[A-Za-z][A-Za-z0-9_-]*"
syn match refalOperator "[=;,]\|:!\?"

hi def link refalTodo Todo
hi def link refalLineComment Comment
hi def link refalBlockComment Comment
hi def link refalDirective PreProc
hi def link refalBadDirective Error
hi def link refalEscape SpecialChar
hi def link refalString String
hi def link refalVariable Identifier
hi def link refalNumber Number
hi def link refalName Constant
hi def link refalCall Function
hi def link refalCallBracket Delimiter
hi def link refalCallEnd Delimiter
hi def link refalDefinition Function
hi def link refalEntryDefinition Function
hi def link refalOperator Operator

let b:current_syntax = 'refal'
