# The Windows release zip, made by the "package" target:
# BootloadUploader-VERSION-win32.zip with the exe, README-Windows.txt,
# LICENSE.txt and SHA256SUMS. They lie at the zip's top: Windows' own
# "Extract all" gives them a folder named after the zip.

set(bootload_zip_component windows_zip)
set(bootload_zip_texts ${PROJECT_BINARY_DIR}/zip-texts)

# CRLF, so that every Windows editor shows the texts' lines as lines.
configure_file(${PROJECT_SOURCE_DIR}/res/README-Windows.txt.in ${bootload_zip_texts}/README-Windows.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${bootload_zip_texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

install(TARGETS BootloadUploader RUNTIME DESTINATION . COMPONENT ${bootload_zip_component})
install(FILES ${bootload_zip_texts}/README-Windows.txt ${bootload_zip_texts}/LICENSE.txt
        DESTINATION . COMPONENT ${bootload_zip_component})

# The sums are taken of the files as installed, after them, so that they
# describe the zip's bytes whatever the installation did to them.
install(CODE "set(bootload_zip_files $<TARGET_FILE_NAME:BootloadUploader> README-Windows.txt LICENSE.txt)"
        COMPONENT ${bootload_zip_component})
install(CODE [[
  set(bootload_zip_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(bootload_zip_sums "")
  foreach(name IN LISTS bootload_zip_files)
    file(SHA256 "${bootload_zip_dir}/${name}" hash)
    string(APPEND bootload_zip_sums "${hash}  ${name}\n")
  endforeach()
  file(WRITE "${bootload_zip_dir}/SHA256SUMS" "${bootload_zip_sums}")
]] COMPONENT ${bootload_zip_component})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Only the zip's component: nothing another directory installs lands in it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${bootload_zip_component};/")
include(CPack)
