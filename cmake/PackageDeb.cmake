# The Debian packages of the Linux side, made by `cmake --build BUILD --target
# package`: bootload-uploader, and bootsim in bootload-uploader-bootsim (a
# test bench's tool that a workshop laptop does not need in its PATH). Each
# carries its program, man page, bash completion, copyright and changelog;
# the same install rules serve `cmake --install` from source.

set(BOOTLOAD_DEB_SOURCE bootload-uploader)
set(BOOTLOAD_CHANGELOG ${PROJECT_SOURCE_DIR}/docs/changelog)
set(BOOTLOAD_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(BOOTLOAD_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/package/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BOOTLOAD_CHANGELOG} ${BOOTLOAD_LICENSE})

# Installs SOURCE gzip'd as DESTINATION/NAME. -9n keeps no name or time stamp
# inside, so the same text gives the same bytes. It is compressed when
# installed, so a file not yet written fails the install, not every build.
function(bootload_install_gzipped source destination name component)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/package/${component}/${name})
  install(CODE "
    if(NOT EXISTS \"${source}\")
      message(FATAL_ERROR \"${source} is missing: the package needs it\")
    endif()
    file(MAKE_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/package/${component}\")
    execute_process(COMMAND gzip -9n -c \"${source}\" OUTPUT_FILE \"${gzipped}\" RESULT_VARIABLE code)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR \"gzip ${source}: \${code}\")
    endif()"
    COMPONENT ${component})
  install(FILES ${gzipped} DESTINATION ${destination} RENAME ${name} COMPONENT ${component})
endfunction()

# Writes LICENSE as Debian's machine-readable copyright file, its holder and
# its grant taken from LICENSE itself so the two never differ.
function(bootload_write_copyright output)
  file(READ ${BOOTLOAD_LICENSE} license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holder_line "${license}")
  string(FIND "${license}" "Permission is hereby granted" grant_start)
  if(NOT holder_line OR grant_start LESS 0)
    message(FATAL_ERROR "${BOOTLOAD_LICENSE} holds no MIT licence with its copyright line")
  endif()
  set(holder ${CMAKE_MATCH_1})
  string(SUBSTRING "${license}" ${grant_start} -1 grant)
  string(STRIP "${grant}" grant)
  # A field's continuation lines start with a space; an empty one is " .".
  string(REPLACE "\n\n" "\n.\n" grant "${grant}")
  string(REPLACE "\n" "\n " grant "${grant}")
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${BOOTLOAD_DEB_SOURCE}

Files: *
Copyright: ${holder}
License: Expat
 ${grant}
")
endfunction()

# The maintainer is the one who signed the changelog's latest entry.
function(bootload_changelog_maintainer result)
  file(STRINGS ${BOOTLOAD_CHANGELOG} trailers REGEX "^ -- .+ <[^>]+>  ")
  if(NOT trailers)
    message(FATAL_ERROR "${BOOTLOAD_CHANGELOG} has no entry signed \" -- NAME <ADDRESS>  DATE\"")
  endif()
  list(GET trailers 0 latest)
  string(REGEX REPLACE "^ -- (.+ <[^>]+>)  .*" "\\1" maintainer "${latest}")
  set(${result} "${maintainer}" PARENT_SCOPE)
endfunction()

# One package's files besides its program: the man page, completion and docs.
function(bootload_package_files component package program)
  bootload_install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 share/man/man1 ${program}.1.gz ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/${program}
          DESTINATION share/bash-completion/completions COMPONENT ${component})
  install(FILES ${BOOTLOAD_COPYRIGHT} DESTINATION share/doc/${package} COMPONENT ${component})
  # A native package's changelog goes by changelog.gz (Debian policy 12.7).
  bootload_install_gzipped(${BOOTLOAD_CHANGELOG} share/doc/${package} changelog.gz ${component})
endfunction()

# Strips what the install's own strip leaves of a packaged program: the
# compilers' notes in .comment, as Debian's own packages do.
function(bootload_install_strip_comment program component)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" RESULT_VARIABLE code)
      if(NOT code EQUAL 0)
        message(FATAL_ERROR \"strip ${program}: \${code}\")
      endif()
    endif()"
    COMPONENT ${component})
endfunction()

# The static libraries TARGET is built from, itself included.
function(bootload_built_from target result)
  set(found ${target})
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(type ${link} TYPE)
      get_target_property(imported ${link} IMPORTED)
      if(type STREQUAL STATIC_LIBRARY AND NOT imported)
        bootload_built_from(${link} more)
        list(APPEND found ${more})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Hardens a packaged program and every library it is built from, so the
# tests run what is packaged: the fortified C library calls (which need the
# optimiser, so not in a Debug build; a compiler's own level is overridden),
# the stack protector, and relocations made read-only once the program is
# loaded. Debian's compiler already makes it position independent. The
# fuzzers' build leaves all this to the sanitizers.
function(bootload_harden program)
  if(BOOTLOAD_FUZZ)
    return()
  endif()
  bootload_built_from(${program} targets)
  foreach(target IN LISTS targets)
    target_compile_options(${target} PRIVATE -fstack-protector-strong
                           "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endforeach()
  target_link_options(${program} PRIVATE -Wl,-z,relro -Wl,-z,now)
endfunction()

# One packaged program, and its files: the man page, completion and docs.
function(bootload_package program component package)
  bootload_harden(${program})
  bootload_install_strip_comment(${program} ${component})
  bootload_package_files(${component} ${package} ${program})
endfunction()

bootload_write_copyright(${BOOTLOAD_COPYRIGHT})
bootload_package(bootload-uploader uploader bootload-uploader)
set(BOOTLOAD_PACKAGED uploader)
if(TARGET bootsim)
  bootload_package(bootsim bootsim bootload-uploader-bootsim)
  # bootsim's --help and man page point to the exchange's description.
  bootload_install_gzipped(${PROJECT_SOURCE_DIR}/docs/bootloader-exchange.md share/doc/bootload-uploader-bootsim
                           bootloader-exchange.md.gz bootsim)
  list(APPEND BOOTLOAD_PACKAGED bootsim)
endif()

# The packages carry what a release build makes; a Debug or fuzzing build
# gets a package target that says so and fails.
if(BOOTLOAD_FUZZ OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_custom_target(package
    COMMAND ${CMAKE_COMMAND} -E echo "The Debian packages are made only from a release build without the fuzzers"
            "(this one: ${CMAKE_BUILD_TYPE}, BOOTLOAD_FUZZ=${BOOTLOAD_FUZZ}): package build/native, or a build"
            "configured with -DCMAKE_BUILD_TYPE=RelWithDebInfo."
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BOOTLOAD_DEB_SOURCE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${BOOTLOAD_PACKAGED})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# bootload-uploader_1.0.0_amd64.deb: no Debian revision, a native package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
bootload_changelog_maintainer(CPACK_DEBIAN_PACKAGE_MAINTAINER)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The first line of a description is its synopsis; CPack indents the rest.
set(CPACK_DEBIAN_UPLOADER_PACKAGE_NAME bootload-uploader)
set(CPACK_DEBIAN_UPLOADER_PACKAGE_SUGGESTS bootload-uploader-bootsim)
set(CPACK_DEBIAN_UPLOADER_DESCRIPTION
"flash an ignition unit's firmware through its serial bootloader
bootload-uploader uploads the firmware that a release carries (the Windows
uploader, with its firmware packed inside) into an ignition unit through
the unit's serial bootloader, from a Linux terminal: on a serial port, a USB
adapter named by its serial number or VID:PID, or a COM port name.

It flashes one unit, several at once, or unit after unit at each port in
station mode with a JSON Lines report; it describes releases, lists the
serial ports a unit could be on, and packs HEX files into releases.")

set(CPACK_DEBIAN_BOOTSIM_PACKAGE_NAME bootload-uploader-bootsim)
set(CPACK_DEBIAN_BOOTSIM_PACKAGE_SOURCE ${BOOTLOAD_DEB_SOURCE})
set(CPACK_DEBIAN_BOOTSIM_PACKAGE_SUGGESTS bootload-uploader)
set(CPACK_DEBIAN_BOOTSIM_DESCRIPTION
"simulated serial bootloader device for bootload-uploader
bootsim plays an ignition unit's serial bootloader on a pseudo-terminal: it
announces itself like a unit switched on, answers the uploader, programs a
NOR-like flash and writes it to a file at the end.

Its options add the faults of real lines and units (replies said again,
noise, restarts, a late page size) and model USB adapters' latency timers,
for tests and release checks without a unit.")

include(CPack)
