<?php

declare(strict_types=1);

// Row binding in Karvex\PdoTokenStore, against the store named by a PDO DSN
// (argv[1]), with a store key configured (brisalo.store_key_file, argv[2]
// its file): a copied row, a spliced row and a row written before binding
// are refused before the engine is called, and bindAll() binds the last.
require __DIR__ . '/check.php';
require __DIR__ . '/../autoload.php';

use Karvex\PdoTokenStore;
use Karvex\RowBindingException;

[, $dsn, $key_file] = $argv;
$pdo = new PDO($dsn);
$pdo->exec('DROP TABLE IF EXISTS bound_tokens');
$store = new PdoTokenStore($pdo, 'bound_tokens');
$check = new Checks();
$row = function (string $user) use ($pdo): array {
    $q = $pdo->prepare('SELECT token, mac FROM bound_tokens WHERE user_id = ?');
    $q->execute([$user]);
    return $q->fetch(PDO::FETCH_NUM) ?: [null, null];
};
$set = fn (string $user, ?string $token, ?string $mac) => $pdo
    ->prepare('UPDATE bound_tokens SET token = ?, mac = ? WHERE user_id = ?')
    ->execute([$token, $mac, $user]);

// The MAC is HMAC-SHA-256 over table, user id and token data, NUL-joined.
$key = hex2bin(trim(file_get_contents($key_file)));
$check->same('Brisalo_RowMac agrees with hash_hmac',
    hash_hmac('sha256', "bound_tokens\0alice\0TOKEN", $key),
    Brisalo_RowMac('bound_tokens', 'alice', 'TOKEN'));

foreach (['alice', 'bob', 'carol'] as $user) {
    $store->enrol($user, 2, "SN-$user", HOTP_PARAMS);
}
[$alice_token, $alice_mac] = $row('alice');
$check->same('rows carry a MAC', 64, strlen((string)$alice_mac));

// Alice copies her whole row (token data and MAC) into Bob's.
$bob = $row('bob');
$set('bob', $alice_token, $alice_mac);
$check->throws('a copied row is refused', RowBindingException::class,
    fn () => $store->verify('bob', otp_at(SEED, 0)));
$check->same('the copied row was not written (no failure booked)', [$alice_token, $alice_mac], $row('bob'));
// Three cipher blocks of Alice's token data before the rest of Bob's.
$set('bob', substr($alice_token, 0, 64) . substr($bob[0], 64), $bob[1]);
$check->throws('a spliced row is refused', RowBindingException::class,
    fn () => $store->verify('bob', otp_at(SEED, 0)));
$set('bob', $bob[0], $bob[1]);
$check->same('the untouched row verifies', 0, $store->verify('bob', otp_at(SEED, 0)));

// Laundering: a row without a MAC among bound rows (here Alice's token data
// copied into Carol's row, its MAC dropped) is possible tampering; no
// blanket bind takes it in, only the rows named after a check.
$carol = $row('carol');
$set('carol', $alice_token, null);
$check->throws('an unbound copy among bound rows is refused', RowBindingException::class,
    fn () => (new PdoTokenStore($pdo, 'bound_tokens'))->verify('carol', otp_at(SEED, 0)));
$check->throws('bindAll refuses a table that holds bound rows', Karvex\StoreException::class,
    fn () => (new PdoTokenStore($pdo, 'bound_tokens'))->bindAll());
$set('carol', $carol[0], null);
$set('alice', $alice_token, str_repeat('0', 64));
$check->same('bindRows binds the named row without a MAC only', 1, $store->bindRows(['carol', 'alice']));
$check->same('the bound row verifies', 0, $store->verify('carol', otp_at(SEED, 0)));
$check->throws('a row with a wrong MAC stays refused', RowBindingException::class,
    fn () => $store->verify('alice', otp_at(SEED, 0)));

// A table from before binding gets its mac column, and bindAll binds its
// rows.
$pdo->exec('DROP TABLE IF EXISTS old_tokens');
$pdo->exec('CREATE TABLE old_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL)');
Brisalo_SeedEnv(2, 'SN-erin', HOTP_PARAMS, $erin);
$pdo->prepare('INSERT INTO old_tokens VALUES (?, ?)')->execute(['erin', $erin]);
$old = new PdoTokenStore($pdo, 'old_tokens');
$check->same('an old table: bindAll adds the column and binds its row', 1, $old->bindAll());
$check->same('an old table: the bound row verifies', 0, $old->verify('erin', otp_at(SEED, 0)));
$check->same('an old table: enrol', 0, $old->enrol('dave', 2, 'SN-dave', HOTP_PARAMS));
$check->same('an old table: verify', 0, $old->verify('dave', otp_at(SEED, 0)));

$check->finish();
