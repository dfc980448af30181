# The national standard's gateway signs, validates and frames its documents with the
# shared library of the national NFS-e (platform/nacional).
target_link_libraries(nfse_appserver_lib PRIVATE nfse_nacional)
