# The Firebird client library itself, for what Qt's driver cannot do (SqlUtil: ending
# a transaction the driver let go of).
find_library(NFSE_FBCLIENT_LIBRARY fbclient REQUIRED)
target_link_libraries(nfse_appserver_lib PRIVATE ${NFSE_FBCLIENT_LIBRARY})
