#pragma once
// The fixture database of the TLS suites (tests/appserver/fixture, made on first
// use and kept for the run). Its servers are started by each test, with the TLS
// settings that test needs.
#include "tests/support/TestBackend.h"

nfse_test::Backend &FixtureBackend();
