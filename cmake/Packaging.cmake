# Installation and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]   programs, manual pages, docs, examples, the library's source
#   cd BUILD && cpack -G DEB               refrun_VERSION_ARCH.deb
#
# scripts/package.sh builds a release package and checks it;
# scripts/check-package.sh is the check, also run by the tests.

include(GNUInstallDirs)

install(TARGETS refrun refcomp refasm refdis refal refls RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages and the changelog are installed compressed, as Debian
# keeps them: gzip -9n, with no name or time stamp in the file.
set(REFRUN_COMPRESSED)
foreach(source docs/man/refrun.1 docs/man/refcomp.1 docs/man/refasm.1 docs/man/refdis.1 docs/man/refal.1
               docs/man/refls.1 cmake/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
                     COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${PROJECT_SOURCE_DIR}/${source} ${compressed}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND REFRUN_COMPRESSED ${compressed})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${REFRUN_COMPRESSED})
install(FILES ${CMAKE_BINARY_DIR}/compressed/refrun.1.gz ${CMAKE_BINARY_DIR}/compressed/refcomp.1.gz
        ${CMAKE_BINARY_DIR}/compressed/refasm.1.gz ${CMAKE_BINARY_DIR}/compressed/refdis.1.gz
        ${CMAKE_BINARY_DIR}/compressed/refal.1.gz ${CMAKE_BINARY_DIR}/compressed/refls.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence in Debian's machine-readable form, and the changelog.
install(FILES cmake/debian/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES README.md docs/guide.md docs/running.md docs/listing.md docs/compiler.md docs/library.md
        docs/behaviour.md docs/performance.md docs/editors.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Vim files (docs/editors.md says how to use them).
install(DIRECTORY editors/vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/refrun/vim FILES_MATCHING PATTERN "*.vim")
# The standard library's source, compiled into refcomp: installed so that
# the line of it an explanation names ("<library>/numbers.ref:16") can be
# read.
install(FILES ${REFRUN_LIBRARY_SOURCES} DESTINATION ${CMAKE_INSTALL_DATADIR}/refrun/library)
# The guide's programs with their exact protocols and input files.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.lst" PATTERN "*.ref" PATTERN "*.expected" PATTERN "*.input" PATTERN "*.input2")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME refrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "refrun developers <refrun@refrun.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interpreter for compiled Refal program images")
set(CPACK_PACKAGE_DESCRIPTION
    "refrun runs Refal programs compiled into a byte image and writes what they
print, a step trace and a report on how the run ended to a protocol file.
refcomp compiles Refal source text into images; refasm and refdis assemble
and list images in a readable form. refal runs a program from its source at
once, or evaluates expressions in an interactive session. refls is a
language server for editors. Manual pages, a guide and example programs
are included.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
find_program(REFRUN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(REFRUN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

# The package of this build, checked like a release package. Sanitizer and
# fuzzer builds are no packages.
if(REFRUN_TESTS AND NOT REFRUN_SANITIZE AND NOT REFRUN_FUZZ)
  add_test(NAME package_contents
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
endif()
