" Refal for refrun: comments, indentation, and refcomp --format as the
" formatter of gq (whole files: :%!refcomp --format -).
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=//\ %s
setlocal comments=s1:/*,mb:*,ex:*/,://
setlocal shiftwidth=2 softtabstop=2 expandtab
setlocal iskeyword=@,48-57,_,-,.
setlocal matchpairs+=<:>
let b:undo_ftplugin = 'setlocal commentstring< comments< shiftwidth< softtabstop< expandtab< iskeyword< matchpairs<'
