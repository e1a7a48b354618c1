<?php

declare(strict_types=1);

// The login endpoint that the FPM suite calls: one token-store operation
// per request, named in the query string, against the store whose PDO DSN
// comes in the FastCGI parameter KARVEX_TEST_DSN. Prints "rc=N", or
// "error=CLASS" for an exception. For tests only: it takes seeds from the
// query string.
require __DIR__ . '/../autoload.php';

use Karvex\PdoTokenStore;

$q = $_GET;
$dsn = $_SERVER['KARVEX_TEST_DSN'];
$options = str_starts_with($dsn, 'sqlite:') ? [PDO::ATTR_TIMEOUT => 60] : [];
if (($_SERVER['KARVEX_TEST_PERSISTENT'] ?? '') === '1') {
    $options[PDO::ATTR_PERSISTENT] = true;
}
$pdo = new PDO($dsn, null, null, $options);
if (($_SERVER['KARVEX_TEST_WAL'] ?? '') === '1') {
    // The journal mode stays with the file: switch it once, at enrolment.
    if ($_GET['op'] === 'enrol') {
        $pdo->exec('PRAGMA journal_mode = WAL');
    }
    $pdo->exec('PRAGMA synchronous = NORMAL');
}
$store = new PdoTokenStore($pdo);
try {
    $rc = match ($q['op']) {
        'enrol' => $store->enrol($q['user'], (int)$q['version'], $q['serial'], $q['seed']),
        'verify' => $store->verify($q['user'], $q['pw'], (int)($q['window'] ?? 2)),
        'sync' => $store->sync($q['user'], $q['pw']),
        'unlock' => $store->unlock($q['user'], $q['pw']),
        // A request that sets a base year and makes no token call.
        'year' => Brisalo_SetUTCYear((int)$q['year']) ?? 0,
    };
    echo "rc=$rc\n";
} catch (Throwable $e) {
    echo 'error=', get_class($e), ': ', $e->getMessage(), "\n";
}
