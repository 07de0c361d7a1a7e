// Nothing to test yet.
