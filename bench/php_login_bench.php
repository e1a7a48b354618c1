<?php

declare(strict_types=1);

// Login throughput through php-fpm (8 workers) with Karvex\PdoTokenStore:
// rounds of 8 concurrent valid logins, one per user, each round a new
// counter, for each store DSN given: SQLite in its default rollback journal
// and in WAL mode (synchronous = NORMAL), PostgreSQL with a new connection
// per request and with persistent connections. Prints JSON: requests per second and how
// many of the logins were accepted.
//
// Usage: php_login_bench.php BURST_PORT DSN...
require __DIR__ . '/../php/lib/tests/check.php';
require __DIR__ . '/../php/lib/tests/fastcgi.php';

$port = (int)$argv[1];
$endpoint = realpath(__DIR__ . '/../php/lib/tests/endpoint.php');
const USERS = 8;
const ROUNDS = 150;

function params(string $dsn, array $query, string $variant = ''): array
{
    global $endpoint;
    return ['SCRIPT_FILENAME' => $endpoint, 'REQUEST_METHOD' => 'GET',
            'QUERY_STRING' => http_build_query($query), 'KARVEX_TEST_DSN' => $dsn,
            'KARVEX_TEST_PERSISTENT' => $variant === 'persistent' ? '1' : '0',
            'KARVEX_TEST_WAL' => $variant === 'wal' ? '1' : '0'];
}

$result = [];
foreach (array_slice($argv, 2) as $dsn) {
    $pgsql = str_starts_with($dsn, 'pgsql:');
    foreach ($pgsql ? ['', 'persistent'] : ['', 'wal'] as $variant) {
        $name = ($pgsql ? 'postgresql' : 'sqlite') . ($variant !== '' ? "_$variant" : '');
        $enrol = [];
        for ($u = 0; $u < USERS; $u++) {
            $enrol[] = params($dsn, ['op' => 'enrol', 'user' => "bench$u", 'version' => 2,
                'serial' => "SN-BENCH-$u", 'seed' => HOTP_PARAMS], $variant);
        }
        foreach ($enrol as $request) {
            fcgi_burst($port, [$request]);
        }
        $accepted = 0;
        $start = hrtime(true);
        for ($r = 0; $r < ROUNDS; $r++) {
            $burst = [];
            for ($u = 0; $u < USERS; $u++) {
                $burst[] = params($dsn, ['op' => 'verify', 'user' => "bench$u", 'pw' => otp_at(SEED, $r)],
                    $variant);
            }
            foreach (fcgi_burst($port, $burst) as $answer) {
                $ok = trim($answer['body']) === 'rc=0';
                $accepted += $ok;
                if (!$ok) {
                    fwrite(STDERR, "not accepted: {$answer['status']} " . trim($answer['body']) . "\n");
                }
            }
        }
        $seconds = (hrtime(true) - $start) / 1e9;
        $result[$name] = ['requests_per_second' => round(USERS * ROUNDS / $seconds, 1),
                          'requests' => USERS * ROUNDS, 'accepted' => $accepted];
    }
}
echo json_encode($result), "\n";
