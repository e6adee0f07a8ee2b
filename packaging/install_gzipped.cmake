# vellumir_install_gzipped(<file> <destination>): compresses <file> at build time (gzip_file.cmake)
# and installs <file>.gz into <destination>.
function(vellumir_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/packaging/gzip_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/packaging/gzip_file.cmake
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(vellumir_gzip_${name} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${destination})
endfunction()
