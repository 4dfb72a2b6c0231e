" Vorlane's source pages are *.htm files: HTML with special tags. They are
" always HTML here, also where Vim's own guess would make one Django's HTML
" (a literal such as {# note} looks like a Django comment); the special tags
" come from after/syntax/html.vim.
autocmd BufNewFile,BufRead *.htm setlocal filetype=html
