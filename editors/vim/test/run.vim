" The Vim syntax on the fixture pages (editors/test) and the example site's
" pages. Run as
"   vim -es -u NONE -N -i NONE -S editors/vim/test/run.vim
" It prints one line per check and a closing count, and exits 1 on a failure.

let s:editors = fnamemodify(expand('<sfile>:p'), ':h:h:h')
execute 'set runtimepath^=' . fnameescape(s:editors . '/vim')
execute 'set runtimepath+=' . fnameescape(s:editors . '/vim/after')
set nomore noswapfile encoding=utf-8
filetype on
syntax on

let s:passed = 0
let s:failed = 0
let s:report = []

function s:Check(ok, what) abort
  if a:ok
    let s:passed += 1
  else
    let s:failed += 1
    call add(s:report, 'not ok - ' . a:what)
  endif
endfunction

" What each kind of cases.json means: the group's name, and the standard
" group that it is linked to, directly or through others ('' where any will do).
let s:kinds = {
      \ 'open': ['^vorlaneDelimiter$', 'PreProc'],
      \ 'close': ['^vorlaneDelimiter$', 'PreProc'],
      \ 'command': ['^vorlaneCommand$', 'Statement'],
      \ 'unknown': ['^vorlaneUnknown$', 'Error'],
      \ 'name': ['^vorlaneName$', 'Identifier'],
      \ 'badname': ['^vorlaneBadName$', 'Error'],
      \ 'quote': ['^vorlaneQuote$', 'String'],
      \ 'double': ['^vorlaneLiteralDouble$', 'String'],
      \ 'single': ['^vorlaneLiteralSingle$', 'String'],
      \ 'parenthesis': ['^vorlaneLiteralParenthesis$', 'String'],
      \ 'bracket': ['^vorlaneLiteralBracket$', 'String'],
      \ 'brace': ['^vorlaneLiteralBrace$', 'String'],
      \ 'comment': ['^vorlaneComment', 'Comment'],
      \ 'html': ['^\%(vorlane\)\@!', ''],
      \ 'htmltag': ['^html\%(Special\)\=TagName$', ''],
      \ 'js': ['^javaScript', ''],
      \ 'css': ['^css', ''],
      \ }

" The group at a place, and the groups it is linked to, in order.
function s:GroupAt(line, col) abort
  let name = synIDattr(synID(a:line, a:col, 1), 'name')
  let links = []
  let next = name
  while next !=# '' && len(links) < 10
    let next = matchstr(execute('highlight ' . next), 'links to \zs\w\+')
    if next !=# ''
      call add(links, next)
    endif
  endwhile
  return [name, links]
endfunction

" Every byte of the n-th occurrence of the text on the line is of the kind.
function s:CheckCase(page, case) abort
  let [lnum, text, kind] = a:case[0:2]
  let n = len(a:case) > 3 ? a:case[3] : 1
  let what = printf('%s line %d, %s%s as %s', a:page, lnum, json_encode(text), n > 1 ? ' #' . n : '', kind)
  if !has_key(s:kinds, kind)
    return s:Check(0, what . ': no such kind')
  endif
  let [pattern, standard] = s:kinds[kind]
  let at = -1
  for i in range(n)
    let at = stridx(getline(lnum), text, at + 1)
    if at < 0
      return s:Check(0, what . ': text not on that line')
    endif
  endfor
  for col in range(at + 1, at + strlen(text))
    let [name, links] = s:GroupAt(lnum, col)
    if name !~# pattern || (standard !=# '' && index(links, standard) < 0)
      return s:Check(0, printf('%s: column %d is %s (%s)', what, col, name, join(links, ' > ')))
    endif
  endfor
  call s:Check(1, what)
endfunction

let s:cases = json_decode(join(readfile(s:editors . '/test/cases.json'), "\n"))
for [s:page, s:rows] in items(s:cases.pages)
  execute 'edit ' . fnameescape(s:editors . '/test/fixtures/' . s:page)
  call s:Check(&filetype ==# 'html', s:page . ' is detected as html, not ' . &filetype)
  call s:Check(!empty(s:rows), s:page . ' has cases')
  for s:case in s:rows
    call s:CheckCase(s:page, s:case)
  endfor
  bwipeout!
endfor

" The example site: every <# that opens a tag is the tag's delimiter or starts a
" comment, and nothing is marked as an error by the special tags' groups.
let s:words = json_decode(join(readfile(s:editors . '/language.json'), "\n")).commands
let s:site = s:editors . '/../examples/site'
let s:pages = globpath(s:site, '**/*.htm', 0, 1)
call s:Check(len(s:pages) >= 5, 'the example site has pages')
let s:tags = 0
for s:file in s:pages
  execute 'edit ' . fnameescape(s:file)
  let s:name = fnamemodify(s:file, ':t')
  let s:problems = []
  for s:lnum in range(1, line('$'))
    let s:line = getline(s:lnum)
    for s:col in range(1, strlen(s:line))
      let s:group = s:GroupAt(s:lnum, s:col)[0]
      if s:group =~# '^vorlane\%(Unknown\|BadName\)$'
        call add(s:problems, printf('%d:%d is %s', s:lnum, s:col, s:group))
      endif
      if s:group ==# 'vorlaneCommand' && s:GroupAt(s:lnum, s:col - 1)[0] !=# 'vorlaneCommand'
        let s:word = matchstr(s:line, '^\S\{-}\ze\%(\s\|>\|$\)', s:col - 1)
        if index(s:words, s:word) < 0
          call add(s:problems, printf('%d:%d command %s', s:lnum, s:col, s:word))
        endif
      endif
      if strpart(s:line, s:col - 1, 2) ==# '<#'
        if s:group ==# 'vorlaneDelimiter' || s:group ==# 'vorlaneComment'
          let s:tags += 1
        elseif s:group !~# '^vorlaneLiteral'
          call add(s:problems, printf('%d:%d <# is %s', s:lnum, s:col, s:group))
        endif
      endif
    endfor
  endfor
  call s:Check(empty(s:problems), 'example site ' . s:name . (empty(s:problems) ? '' : ': ' . join(s:problems, ', ')))
  bwipeout!
endfor
call s:Check(s:tags >= 20, printf('the example site has %d tags', s:tags))

call add(s:report, printf('vim: %d passed, %d failed', s:passed, s:failed))
call writefile(s:report, '/dev/stdout', 'a')
if s:failed
  cquit!
endif
qall!
