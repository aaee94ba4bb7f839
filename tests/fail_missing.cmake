# The stand-in test of a build without the GoogleTest suites: it fails with REASON, so that a test
# run on such a build never passes on zero suites.
message(FATAL_ERROR "${REASON}")
