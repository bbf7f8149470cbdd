#!/usr/bin/env bash
# Runs the PostgreSQL cases of the presence tests against a throw-away
# cluster on a Unix socket in a temporary folder.
#   with-postgres.sh PATH/TO/presence_tests
set -euo pipefail
TESTS="$1"
. "$(dirname "${BASH_SOURCE[0]}")/temp-postgres.sh"
start_temp_postgres 5432
TOLVEN_TEST_POSTGRES_URL="$PG_URL" "$TESTS" --gtest_filter='*postgres*' --gtest_brief=1
