" Refal sources for refrun: *.ref (over what Vim itself takes .ref for).
autocmd BufRead,BufNewFile *.ref set filetype=refal
