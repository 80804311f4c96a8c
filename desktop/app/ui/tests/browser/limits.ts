// The browser tests' one time limit, used by the test configuration and by
// every bounded wait: on a shared, loaded machine a single wait may take
// most of a test's time, so none is bounded more tightly than the test.
export const TEST_LIMIT_MS = 120_000;

// The bound of every poll: the test's whole limit.
export const BOUND = { timeout: TEST_LIMIT_MS, interval: 50 };
