# The playground: build/web/playground/ holds the page (index.html, its script
# and style), the editors' list of command words as a script, and the program
# as a module (vorlane.js) with its vorlane.wasm. Every file is static; the
# page fetches nothing but the module's own .wasm.
set(VORLANE_PLAYGROUND ${CMAKE_BINARY_DIR}/playground)
set_target_properties(vorlane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VORLANE_PLAYGROUND})
# MODULARIZE: createVorlane() gives a new instance with its own memory and
# file system, so every run starts from a clean state. The runtime exits with
# main, which flushes standard output; main is called by the page.
target_link_options(vorlane PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createVorlane -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1 -sENVIRONMENT=web,node
  "-sEXPORTED_RUNTIME_METHODS=['FS','callMain']")

set(web_files index.html playground.js vorlane-run.js style.css)
set(web_outputs)
foreach(name ${web_files})
  add_custom_command(OUTPUT ${VORLANE_PLAYGROUND}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${name} ${VORLANE_PLAYGROUND}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/web/${name}
    VERBATIM)
  list(APPEND web_outputs ${VORLANE_PLAYGROUND}/${name})
endforeach()
# The command words and quote pairs for the editor's highlighting, as a
# script, so that a page opened from a file needs no fetch for them.
add_custom_command(OUTPUT ${VORLANE_PLAYGROUND}/language.js
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/editors/language.json
          -DOUT=${VORLANE_PLAYGROUND}/language.js -P ${PROJECT_SOURCE_DIR}/cmake/web-language.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/editors/language.json ${PROJECT_SOURCE_DIR}/cmake/web-language.cmake
  VERBATIM)
add_custom_target(vorlane_playground ALL DEPENDS ${web_outputs} ${VORLANE_PLAYGROUND}/language.js)
