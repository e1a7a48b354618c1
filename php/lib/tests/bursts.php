<?php

declare(strict_types=1);

// Concurrent logins through a real php-fpm (8 workers) against
// Karvex\PdoTokenStore, for each store DSN given: one valid password sent 8
// times at once is accepted exactly once and books no failure; one wrong
// password sent 8 times at once books one; 8 different wrong passwords at
// once book exactly 8 failures and the lock comes after the tenth; ten
// wrong unlocks end unlocking; a base year set by
// one request never reaches the next; no request fails, every row still
// opens, and under the key of brisalo.state_key_file only.
//
// Usage: bursts.php BURST_PORT SINGLE_PORT KARVEX_CLI KEY_FILE DSN...
require __DIR__ . '/check.php';
require __DIR__ . '/fastcgi.php';

[, $burst_port, $single_port, $karvex, $key_file] = $argv;
[$burst_port, $single_port] = [(int)$burst_port, (int)$single_port];
$dsns = array_slice($argv, 5);
$endpoint = realpath(__DIR__ . '/endpoint.php');
$check = new Checks();
const N = 8;

/** @param array<string, string> $query */
function request(string $dsn, array $query): array
{
    global $endpoint;
    return [
        'SCRIPT_FILENAME' => $endpoint, 'SCRIPT_NAME' => '/endpoint.php',
        'REQUEST_METHOD' => 'GET', 'QUERY_STRING' => http_build_query($query),
        'SERVER_PROTOCOL' => 'HTTP/1.1', 'GATEWAY_INTERFACE' => 'CGI/1.1',
        'KARVEX_TEST_DSN' => $dsn,
    ];
}

$answers_seen = 0;
$bad_answers = [];
/**
 * Result codes of a burst, counted by code ("0", "f00005", ...). A value of
 * $query that is a list gives each request its own.
 */
function burst(int $port, string $dsn, array $query, int $n = N): array
{
    global $answers_seen, $bad_answers;
    $counts = [];
    $requests = array_map(
        fn (int $i) => request($dsn, array_map(fn ($v) => is_array($v) ? $v[$i] : $v, $query)),
        range(0, $n - 1));
    foreach (fcgi_burst($port, $requests) as $a) {
        $answers_seen++;
        if ($a['status'] !== 200 || preg_match('/^rc=(\d+)$/', trim($a['body']), $m) !== 1) {
            $bad_answers[] = $a['status'] . ' ' . substr(trim($a['body']), 0, 300);
            $code = 'bad';
        } else {
            $code = dechex((int)$m[1]);
        }
        $counts[$code] = ($counts[$code] ?? 0) + 1;
    }
    ksort($counts);
    return $counts;
}

function inspect(string $token, ?string $key_file): ?array
{
    global $karvex;
    $env = ['PATH' => getenv('PATH')];
    if ($key_file !== null) {
        $env['KARVEX_STATE_KEY_FILE'] = $key_file;
    }
    $p = proc_open([$karvex, 'inspect', $token, '--json'], [1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
        $pipes, null, $env);
    $out = stream_get_contents($pipes[1]);
    stream_get_contents($pipes[2]);
    return proc_close($p) === 0 ? json_decode($out, true) : null;
}

foreach ($dsns as $dsn) {
    $store = str_starts_with($dsn, 'pgsql:') ? 'PostgreSQL' : 'SQLite';
    // A new store: no table in PostgreSQL, no file for SQLite (the workers,
    // not this process, must create it, or they could not write it).
    if ($store === 'PostgreSQL') {
        (new PDO($dsn))->exec('DROP TABLE IF EXISTS karvex_tokens');
    } else {
        @unlink(substr($dsn, strlen('sqlite:')));
    }
    $pdo = null;
    $token_of = function (string $user) use ($dsn, &$pdo): string {
        $pdo ??= new PDO($dsn);
        $q = $pdo->prepare('SELECT token FROM karvex_tokens WHERE user_id = ?');
        $q->execute([$user]);
        return (string)$q->fetchColumn();
    };
    $one = fn (int $port, array $query) => (string)array_key_first(burst($port, $dsn, $query, 1));

    // The table is created by the first requests, 8 of them at once.
    $counts = burst($burst_port, $dsn, ['op' => 'enrol', 'user' => 'totp', 'version' => 2,
        'serial' => 'SN-TOTP', 'seed' => SEED_HEX]);
    $check->same("$store: 8 concurrent enrolments on a new store", ['0' => N], $counts);

    // One valid password, 8 times at once: accepted once, 7 replays.
    $pw = otp_at(SEED, intdiv(time(), 60));
    $counts = burst($burst_port, $dsn, ['op' => 'verify', 'user' => 'totp', 'pw' => $pw]);
    $check->same("$store: time-based password sent 8 times at once", ['0' => 1, 'f00005' => N - 1], $counts);
    $check->same("$store: the double submissions booked no failure", 10,
        inspect($token_of('totp'), $key_file)['failures_left'] ?? null);

    // Event-based tokens, 10 rounds: one acceptance per round, whatever the
    // order in which the workers run.
    $accepted = [];
    for ($round = 0; $round < 10; $round++) {
        $user = "hotp$round";
        $one($burst_port, ['op' => 'enrol', 'user' => $user, 'version' => 2, 'serial' => "SN-H$round",
            'seed' => HOTP_PARAMS]);
        $counts = burst($burst_port, $dsn, ['op' => 'verify', 'user' => $user, 'pw' => otp_at(SEED, 0)]);
        $accepted[] = $counts['0'] ?? 0;
    }
    $check->same("$store: 10 rounds of 8 concurrent requests, acceptances per round",
        array_fill(0, 10, 1), $accepted);

    // A client retrying one wrong password, 8 times at once: one guess.
    $one($burst_port, ['op' => 'enrol', 'user' => 'retry', 'version' => 2, 'serial' => 'SN-RETRY',
        'seed' => HOTP_PARAMS]);
    $counts = burst($burst_port, $dsn, ['op' => 'verify', 'user' => 'retry', 'pw' => '000000']);
    $check->same("$store: one wrong password sent 8 times at once", ['f00007' => N], $counts);
    $check->same("$store: the retries booked one failure", 9,
        inspect($token_of('retry'), $key_file)['failures_left'] ?? null);

    // Different wrong passwords at once: every one booked, the lock at the tenth.
    $wrong = fn (int $from) => array_map(fn (int $i) => sprintf('%06d', $from + $i), range(0, N - 1));
    $one($burst_port, ['op' => 'enrol', 'user' => 'guess', 'version' => 2, 'serial' => 'SN-GUESS',
        'seed' => HOTP_PARAMS]);
    $counts = burst($burst_port, $dsn, ['op' => 'verify', 'user' => 'guess', 'pw' => $wrong(0)]);
    $check->same("$store: 8 concurrent wrong passwords", ['f00007' => N], $counts);
    $check->same("$store: failures left after 8 at once", 2,
        inspect($token_of('guess'), $key_file)['failures_left'] ?? null);
    $counts = burst($burst_port, $dsn, ['op' => 'verify', 'user' => 'guess', 'pw' => $wrong(10)]);
    $check->same("$store: 8 more: the tenth locks, the rest meet the lock",
        ['f00007' => 1, 'f00008' => N - 1], $counts);
    $check->same("$store: locked after the burst", true,
        inspect($token_of('guess'), $key_file)['locked'] ?? null);
    // Unlock is metered: after ten wrong unlocks of the locked token (8 at
    // once, 2 more), even a valid password no longer unlocks it.
    burst($burst_port, $dsn, ['op' => 'unlock', 'user' => 'guess', 'pw' => $wrong(20)]);
    burst($burst_port, $dsn, ['op' => 'unlock', 'user' => 'guess', 'pw' => $wrong(30)], 2);
    $check->same("$store: unlock after ten wrong unlocks", 'f00008',
        $one($single_port, ['op' => 'unlock', 'user' => 'guess', 'pw' => otp_at(SEED, 0)]));

    // A request that only sets a base year, then a login on the same worker.
    $one($single_port, ['op' => 'enrol', 'user' => 'year', 'version' => 2, 'serial' => 'SN-YEAR',
        'seed' => SEED_HEX]);
    $one($single_port, ['op' => 'year', 'year' => 2007]);
    $check->same("$store: base year of an earlier request does not leak", '0',
        $one($single_port, ['op' => 'verify', 'user' => 'year', 'pw' => otp_at(SEED, intdiv(time(), 60))]));

    // Every row opens under the configured key, none under the default.
    $pdo ??= new PDO($dsn);
    $rows = $pdo->query('SELECT user_id, token FROM karvex_tokens')->fetchAll(PDO::FETCH_KEY_PAIR);
    $opened = $default = 0;
    foreach ($rows as $token) {
        $opened += inspect($token, $key_file) !== null;
        $default += inspect($token, null) !== null;
    }
    $check->same("$store: rows that open under brisalo.state_key_file", count($rows), $opened);
    $check->same("$store: rows that open under the built-in default", 0, $default);
}

$check->same('requests answered without an error', [], array_slice($bad_answers, 0, 5));
echo "($answers_seen requests)\n";
$check->finish();
