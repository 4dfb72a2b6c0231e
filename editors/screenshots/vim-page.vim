" Writes one HTML page of the fixture pages as Vim highlights them (:TOhtml
" of each, one after the other) to the file named by $VORLANE_OUT. Run by
" shoot.sh.
let s:editors = fnamemodify(expand('<sfile>:p'), ':h:h')
execute 'set runtimepath^=' . fnameescape(s:editors . '/vim')
execute 'set runtimepath+=' . fnameescape(s:editors . '/vim/after')
set nomore noswapfile encoding=utf-8 termguicolors background=light
filetype on
syntax on
colorscheme default
runtime plugin/tohtml.vim
let g:html_use_css = 1
let g:html_number_lines = 1
let g:html_no_progress = 1
let s:style = []
let s:body = []
for s:page in ['commands.htm', 'quotes.htm', 'embedded.htm']
  execute 'edit ' . fnameescape(s:editors . '/test/fixtures/' . s:page)
  TOhtml
  let s:html = getline(1, '$')
  let s:from = match(s:html, '^<style')
  let s:to = match(s:html, '^</style>')
  let s:style += s:html[s:from + 1 : s:to - 1]
  let s:from = match(s:html, '^<pre id=')
  let s:to = match(s:html, '^</pre>')
  let s:body += ['<h2>' . s:page . '</h2>', '<pre>'] + s:html[s:from + 1 : s:to - 1] + ['</pre>']
  bwipeout!
  bwipeout!
endfor
call filter(s:style, 'v:val !~# "^\\s*\\(pre\\|body\\|\\*\\)\\s*{"')
let s:page = ['<!DOCTYPE html>', '<html><head><meta charset="utf-8"><style>',
      \ 'body { margin: 10px 14px; background: #ffffff; color: #000000; }',
      \ 'pre { font-family: "DejaVu Sans Mono", monospace; font-size: 12.5px; line-height: 1.3; margin: 0 0 6px; }',
      \ 'h2 { font: bold 12px "DejaVu Sans", sans-serif; margin: 8px 0 2px; color: #555; }',
      \ 'p { font: 12px "DejaVu Sans", sans-serif; margin: 0; color: #555; }']
      \ + s:style + ['</style></head><body>',
      \ '<p>Vim ' . v:version / 100 . '.' . v:version % 100 . ', HTML syntax with after/syntax/html.vim, colorscheme default (light)</p>']
      \ + s:body + ['</body></html>']
call writefile(s:page, $VORLANE_OUT)
qall!
