#pragma once
// How long a test waits for what it expects before it gives up on it as hung: a busy machine may take
// minutes over what takes a second alone, so no test measures speed by it.
constexpr int kHangGuardMs = 10 * 60 * 1000;
