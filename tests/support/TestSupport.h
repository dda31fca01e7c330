#pragma once

// Shared helpers for the tests. Each helper lives in its own header beside
// this one; this header only gathers the common ones.
