# Where an installation puts everything, relative to the install prefix (/usr for
# the packages). The programs keep the layout of the build tree among themselves
# (bin/, lib/, modules/ side by side) in a folder of their own, so that each finds
# its libraries, the host's modules and the script runner relative to itself; the
# DDL, architecture-independent, goes under share/.
set(NFSE_INSTALL_DIR lib/nfse)
set(NFSE_INSTALL_BIN_DIR ${NFSE_INSTALL_DIR}/bin)
set(NFSE_INSTALL_LIB_DIR ${NFSE_INSTALL_DIR}/lib)
set(NFSE_INSTALL_MODULES_DIR ${NFSE_INSTALL_DIR}/modules)
set(NFSE_INSTALL_DDL_DIR share/nfse/ddl)
# The DDL seen from the programs' folder, which an installed nfse-db looks in.
file(RELATIVE_PATH NFSE_DDL_FROM_PROGRAM /prefix/${NFSE_INSTALL_BIN_DIR} /prefix/${NFSE_INSTALL_DDL_DIR})
