--TEST--
Brisalo: a login flow against a PDO SQLite store
--EXTENSIONS--
Brisalo
pdo
pdo_sqlite
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$db = new PDO('sqlite::memory:');
$db->exec('CREATE TABLE users (name TEXT PRIMARY KEY, token TEXT NOT NULL)');

function enrol(PDO $db, string $name, string $seed_hex): int {
    $rc = Brisalo_SeedEnv(2, "SN-$name", $seed_hex, $token);
    if ($rc === 0) $db->prepare('INSERT INTO users VALUES (?, ?)')->execute([$name, $token]);
    return $rc;
}
// Reads, verifies and stores whatever the outcome: failures are booked too.
// One request at a time only: concurrent requests need the conditional write
// of Karvex\PdoTokenStore (php/lib/).
function login(PDO $db, string $name, string $password, string $call = 'verify'): int {
    $q = $db->prepare('SELECT token FROM users WHERE name = ?');
    $q->execute([$name]);
    $token = $q->fetchColumn();
    $rc = $call === 'unlock' ? Brisalo_UnLocked($token, 10, $password, $token)
                             : Brisalo_VerifyPwd($token, 2, $password, $token);
    $db->prepare('UPDATE users SET token = ? WHERE name = ?')->execute([$token, $name]);
    return $rc;
}

var_dump(enrol($db, 'alice', SEED_HEX));
$pw = totp_now(SEED);
var_dump(login($db, 'alice', $pw));
var_dump(login($db, 'alice', $pw));            // replayed
$codes = [];
for ($i = 0; $i < 9; $i++) $codes[] = login($db, 'alice', 'abcdef');
echo implode(' ', array_count_values(array_map('dechex', $codes)) + []), "\n";
echo dechex(end($codes)), "\n";
var_dump(login($db, 'alice', totp_now(SEED, 60, 1)));            // locked
var_dump(login($db, 'alice', totp_now(SEED, 60, 1), 'unlock'));  // unlocked
var_dump(login($db, 'alice', totp_now(SEED, 60, 2)));
var_dump(strlen($db->query("SELECT token FROM users WHERE name = 'alice'")->fetchColumn()));
?>
--EXPECT--
int(0)
int(0)
int(15728645)
8 1
f00008
int(15728648)
int(0)
int(0)
int(256)
