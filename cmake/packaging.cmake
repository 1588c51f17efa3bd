# What `make install` puts in place and what the Debian package holds: the
# tool, its manual page, its documents, its licence (debian/copyright) and its
# changelog. Included after the tool's target.
include(GNUInstallDirs)

# Every mode is set, whatever the umask of the build or of the install:
# directories and the tool 0755, every other file 0644. The package's own
# directories (usr/, usr/share/, ...) are made by CPack with the same.
set(VAULTIX_DIRECTORY_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VAULTIX_PROGRAM_MODE ${VAULTIX_DIRECTORY_MODE})
set(VAULTIX_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${VAULTIX_DIRECTORY_MODE})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${VAULTIX_DIRECTORY_MODE})
install(TARGETS vaultix RUNTIME DESTINATION bin PERMISSIONS ${VAULTIX_PROGRAM_MODE})

# The manual page is installed compressed, as Debian keeps them; building the
# tool builds it too, so an install after `make build` finds it.
set(VAULTIX_MANUAL ${PROJECT_SOURCE_DIR}/docs/vaultix.1)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/vaultix.1.gz
  COMMAND gzip -9 -n -c ${VAULTIX_MANUAL} > ${PROJECT_BINARY_DIR}/vaultix.1.gz
  DEPENDS ${VAULTIX_MANUAL}
  VERBATIM)
add_custom_target(vaultix_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/vaultix.1.gz)
add_dependencies(vaultix vaultix_manual)

# The changelog likewise, as changelog.gz beside the documents.
set(VAULTIX_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${VAULTIX_CHANGELOG} > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${VAULTIX_CHANGELOG}
  VERBATIM)
add_custom_target(vaultix_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
add_dependencies(vaultix vaultix_changelog)

install(FILES ${PROJECT_BINARY_DIR}/vaultix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${VAULTIX_FILE_MODE})
# The licence in Debian's machine-readable form, the LICENSE text within it.
install(FILES debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PERMISSIONS ${VAULTIX_FILE_MODE})
# The documents keep their places beside README.md, so its links hold.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${VAULTIX_FILE_MODE})
install(FILES docs/FORMAT.md docs/PERFORMANCE.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs PERMISSIONS ${VAULTIX_FILE_MODE})

# In the package only (`make install` leaves it out): lintian's overrides.
install(FILES debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME vaultix PERMISSIONS ${VAULTIX_FILE_MODE} COMPONENT debian EXCLUDE_FROM_ALL)

# The Debian package (`make package`). Its dependencies come from the
# libraries the installed binary links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaultix)
set(CPACK_PACKAGE_CONTACT "VAULTIX developers <maintainers@vaultix.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypts or decrypts one file in place under a short password")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VAULTIX asks in a small text-mode dialogue whether to encrypt or decrypt,
reads a password of up to two digits and rewrites the file in place,
overwriting the original before it is removed. It keeps a file from a
casual glance, but it is not strong encryption.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of everything installed, lintian's overrides with it.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
