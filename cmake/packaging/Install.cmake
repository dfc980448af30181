# Installation rules and the Debian packages (CPack), one package per component:
#   nfse-common     the core library every program links
#   nfse-db         nfse-db and the DDL with its migrations
#   nfse-appserver  the application server as a systemd service (user nfse, settings in
#                   /etc/nfse, data in /var/lib/nfse, logs in /var/log/nfse), nfse-pdf
#   nfse-host       the desktop client, its framework, the script runner and the module
# nfse-municipio and nfse-nacional, the stand-ins of the municipal services, are for tests and
# demos and are not packaged. scripts/package builds them; docs/installation.md.
# Included at the end of the top-level CMakeLists, after every target exists.

set(NFSE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Installed programs and libraries find each other relative to themselves.
set_target_properties(nfse_core nfse_framework nfse_scripting nfse_appserver_lib nfse-db nfse-appserver
                      nfse-pdf nfse-host pkg_4113700 PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")

install(TARGETS nfse_core LIBRARY DESTINATION ${NFSE_INSTALL_LIB_DIR} COMPONENT common NAMELINK_SKIP)

install(TARGETS nfse-db RUNTIME DESTINATION ${NFSE_INSTALL_BIN_DIR} COMPONENT db)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/database/ddl/ DESTINATION ${NFSE_INSTALL_DDL_DIR}
        COMPONENT db FILES_MATCHING PATTERN "*.sql")

install(TARGETS nfse-appserver nfse-pdf RUNTIME DESTINATION ${NFSE_INSTALL_BIN_DIR} COMPONENT appserver)
install(TARGETS nfse_appserver_lib LIBRARY DESTINATION ${NFSE_INSTALL_LIB_DIR} COMPONENT appserver NAMELINK_SKIP)
install(FILES ${NFSE_PACKAGING_DIR}/nfse-appserver.service ${NFSE_PACKAGING_DIR}/nfse-appserver@.service
        DESTINATION /lib/systemd/system COMPONENT appserver)
install(FILES ${NFSE_PACKAGING_DIR}/nfse-appserver.logrotate DESTINATION /etc/logrotate.d COMPONENT appserver
        RENAME nfse-appserver)
# Never readable by others, not even between unpacking and the postinst that gives it
# to the group nfse.
install(FILES ${NFSE_PACKAGING_DIR}/appserver.ini DESTINATION /etc/nfse COMPONENT appserver
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

install(TARGETS nfse-host RUNTIME DESTINATION ${NFSE_INSTALL_BIN_DIR} COMPONENT host)
install(TARGETS nfse_framework nfse_scripting LIBRARY DESTINATION ${NFSE_INSTALL_LIB_DIR} COMPONENT host
        NAMELINK_SKIP)
install(TARGETS pkg_4113700 LIBRARY DESTINATION ${NFSE_INSTALL_MODULES_DIR} COMPONENT host)
install(FILES ${NFSE_PACKAGING_DIR}/nfse-host.desktop DESTINATION share/applications COMPONENT host)

# The commands on the PATH are links into the programs' folder, where each finds its
# libraries, modules and DDL.
file(RELATIVE_PATH NFSE_BIN_FROM_PATH /prefix/bin /prefix/${NFSE_INSTALL_BIN_DIR})
foreach(program_component nfse-db:db nfse-appserver:appserver nfse-host:host)
  string(REPLACE ":" ";" pair ${program_component})
  list(GET pair 0 program)
  list(GET pair 1 component)
  set(link ${CMAKE_BINARY_DIR}/packaging/bin/${program})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/bin)
  file(CREATE_LINK ${NFSE_BIN_FROM_PATH}/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION bin COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/installation.md ${PROJECT_SOURCE_DIR}/docs/database.md
        DESTINATION share/doc/nfse-appserver COMPONENT appserver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nfse)
set(CPACK_PACKAGE_VENDOR "NFS-e Londrina")
set(CPACK_PACKAGE_CONTACT "Equipe NFS-e Londrina <nfse@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NFS-e de Londrina-PR: transmissão, cancelamento e e-mail de notas de serviço")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common db appserver host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries' packages come from dpkg-shlibdeps; our own libraries, in another of
# these packages, are found in the build tree and left to the dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME nfse-common)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "Biblioteca comum dos programas da NFS-e de Londrina.")

set(CPACK_DEBIAN_DB_PACKAGE_NAME nfse-db)
set(CPACK_COMPONENT_DB_DEPENDS common)
set(CPACK_COMPONENT_DB_DESCRIPTION "Ferramenta nfse-db e esquema do banco de dados (DDL e migrações).")
# Loaded at run time, not linked: Qt's Firebird driver, the embedded engine, isql.
set(CPACK_DEBIAN_DB_PACKAGE_DEPENDS "libqt6sql6-ibase, firebird3.0-server-core, firebird3.0-utils")

set(CPACK_DEBIAN_APPSERVER_PACKAGE_NAME nfse-appserver)
set(CPACK_COMPONENT_APPSERVER_DEPENDS common db)
set(CPACK_COMPONENT_APPSERVER_DESCRIPTION "Servidor de aplicação da NFS-e de Londrina, como serviço do systemd.")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_DEPENDS "libqt6sql6-ibase, firebird3.0-server-core, adduser")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_CONTROL_EXTRA
    ${NFSE_PACKAGING_DIR}/appserver/postinst ${NFSE_PACKAGING_DIR}/appserver/prerm
    ${NFSE_PACKAGING_DIR}/appserver/postrm ${NFSE_PACKAGING_DIR}/appserver/conffiles)
set(CPACK_DEBIAN_APPSERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME nfse-host)
set(CPACK_COMPONENT_HOST_DEPENDS common)
set(CPACK_COMPONENT_HOST_DESCRIPTION "Cliente de gestão com a tela DFS61000 das NFS-e de Londrina.")
# It reads the host database through Qt's
# Firebird driver (embedded or server).
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libqt6sql6-ibase, firebird3.0-server-core")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "libqt6sql6-odbc, tdsodbc")

include(CPack)
