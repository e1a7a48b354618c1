<?php

declare(strict_types=1);

// Karvex\PdoTokenStore, one request at a time, against the store named by
// a PDO DSN (argv[1]): the table made on first use, the engine's outcomes
// booked, and every bad input and bad row refused without a write.
require __DIR__ . '/check.php';
require __DIR__ . '/../autoload.php';

use Karvex\PdoTokenStore;
use Karvex\StoreConflictException;

$dsn = $argv[1];
$pgsql = str_starts_with($dsn, 'pgsql:');
$pdo = new PDO($dsn);
foreach (['karvex_tokens', 'padded_tokens'] as $table) {
    $pdo->exec("DROP TABLE IF EXISTS $table");
}
$store = new PdoTokenStore($pdo);
$check = new Checks();
$row = function (string $user, string $table = 'karvex_tokens') use ($pdo): ?string {
    $q = $pdo->prepare("SELECT token FROM $table WHERE user_id = ?");
    $q->execute([$user]);
    $token = $q->fetchColumn();
    return $token === false ? null : $token;
};
$set_row = function (string $user, string $token, string $table = 'karvex_tokens') use ($pdo): void {
    $pdo->prepare("UPDATE $table SET token = ? WHERE user_id = ?")->execute([$token, $user]);
};

// Enrolment makes the table; the engine's codes come back as they are.
$check->same('enrol creates the table', 0, $store->enrol('alice', 2, 'SN0001', SEED_HEX));
$check->same('stored token data has the engine\'s length', 256, strlen($row('alice') ?? ''));
$check->same('an engine refusal stores nothing', 0xF00002, $store->enrol('bob', 2, 'SN', SEED_HEX));
$check->same('no row for a refused enrolment', null, $row('bob'));
$check->throws('version 1 enrolment: nothing would guard it', InvalidArgumentException::class,
    fn () => $store->enrol('bob', 1, 'SN0002', SEED_HEX));

// Accept once, refuse the replay; the row follows every booked outcome.
$now = otp_at(SEED, intdiv(time(), 60));
$check->same('valid password accepted', 0, $store->verify('alice', $now));
$check->same('the same password again is a replay', 0xF00005, $store->verify('alice', $now));

// Bad input: an exception or the engine's code, and never a write.
$before = $row('alice');
$check->throws('unknown user', InvalidArgumentException::class, fn () => $store->verify('nobody', '123456'));
$check->throws('empty password', InvalidArgumentException::class, fn () => $store->verify('alice', ''));
$check->throws('window 3', InvalidArgumentException::class, fn () => $store->verify('alice', '123456', 3));
$check->throws('unlock window 60', InvalidArgumentException::class, fn () => $store->unlock('alice', '123456', 60));
$check->throws('table name with SQL in it', InvalidArgumentException::class,
    fn () => new PdoTokenStore($pdo, 'karvex_tokens; DROP TABLE karvex_tokens'));
$check->throws('4-digit password', InvalidArgumentException::class, fn () => $store->verify('alice', '1234'));
$check->same('no bad input wrote the row', $before, $row('alice'));
$check->same('no row made for an unknown user', null, $row('nobody'));

// A padded column (CHAR(n), a stray newline): the token alone reaches the
// engine, never a parameter text, and clean token data is stored.
$set_row('alice', $before . "   \n");
$next = otp_at(SEED, intdiv(time(), 60) + 1);
$check->same('padded token data verifies', 0, $store->verify('alice', $next));
$check->same('clean token data stored after a padded read', 256, strlen($row('alice') ?? ''));

// Rows that hold no token data: refused as bad data, never written (a
// password not sent before, which the row's memory cannot answer).
$next = otp_at(SEED, intdiv(time(), 60) + 2);
foreach (['parameter text' => '0 0 1 30 ' . SEED_HEX, 'clear-record mark' => '^',
          'Base64 that is no token' => str_repeat('A', 256)] as $name => $bad) {
    $set_row('alice', $bad);
    $check->same("row with a $name: bad data", 0xF00001, $store->verify('alice', $next));
    $check->same("row with a $name: unchanged", $bad, $row('alice'));
}

// Failure budget, lock and unlock on an event-based token.
$store->enrol('carol', 2, 'SN0003', HOTP_PARAMS);
$codes = [];
for ($i = 0; $i < 10; $i++) {
    $codes[] = dechex($store->verify('carol', sprintf('00000%d', $i)));
}
$check->same('ten failures: nine misses, then the lock', str_repeat('f00007 ', 9) . 'f00008',
    implode(' ', $codes));
$check->same('locked: a valid password is refused', 0xF00008, $store->verify('carol', otp_at(SEED, 0)));
$check->same('unlock with a valid password', 0, $store->unlock('carol', otp_at(SEED, 0)));
$check->same('sync finds a counter pressed 20 times', 0, $store->sync('carol', otp_at(SEED, 21)));
$check->same('verify after sync', 0, $store->verify('carol', otp_at(SEED, 22)));

// A SQLite file other accounts can read: one warning per process.
if (!$pgsql) {
    chmod(substr($dsn, strlen('sqlite:')), 0644);
    $warnings = [];
    set_error_handler(function (int $level, string $message) use (&$warnings): bool {
        $warnings[] = $message;
        return true;
    }, E_USER_WARNING);
    foreach (['erin', 'fred'] as $user) {
        (new PdoTokenStore(new PDO($dsn)))->enrol($user, 2, 'SN0005', SEED_HEX);
    }
    restore_error_handler();
    chmod(substr($dsn, strlen('sqlite:')), 0660);
    $check->same('a store readable by others: warned once', 1,
        count(preg_grep('/readable by other accounts/', $warnings)));
}

// A row that keeps changing under the store: bounded retries, a clear
// exception, nothing stored. A trigger that drops every update stands in
// for a request that always wins.
if ($pgsql) {
    $pdo->exec('CREATE OR REPLACE FUNCTION karvex_drop_update() RETURNS trigger AS $$
                BEGIN RETURN NULL; END $$ LANGUAGE plpgsql');
    $pdo->exec('CREATE TRIGGER always_changed BEFORE UPDATE ON karvex_tokens
                FOR EACH ROW EXECUTE FUNCTION karvex_drop_update()');
} else {
    $pdo->exec('CREATE TRIGGER always_changed BEFORE UPDATE ON karvex_tokens
                BEGIN SELECT RAISE(IGNORE); END');
}
$before = $row('carol');
$check->throws('endless conflict: StoreConflictException', StoreConflictException::class,
    fn () => (new PdoTokenStore($pdo, 'karvex_tokens', 4))->verify('carol', '000000'));
$check->same('endless conflict: row unchanged', $before, $row('carol'));
$pdo->exec('DROP TRIGGER always_changed' . ($pgsql ? ' ON karvex_tokens' : ''));

// PostgreSQL pads CHAR(n) itself; the conditional write still matches.
if ($pgsql) {
    $pdo->exec('CREATE TABLE padded_tokens (user_id TEXT PRIMARY KEY, token CHAR(400) NOT NULL)');
    $padded = new PdoTokenStore($pdo, 'padded_tokens');
    $padded->enrol('dave', 2, 'SN0004', HOTP_PARAMS);
    $check->same('CHAR(400) column: padded on read', 400, strlen($row('dave', 'padded_tokens') ?? ''));
    $check->same('CHAR(400) column: verify', 0, $padded->verify('dave', otp_at(SEED, 0)));
    $check->same('CHAR(400) column: replay refused', 0xF00005, $padded->verify('dave', otp_at(SEED, 0)));
}

$check->finish();
