--TEST--
Brisalo_RowMac: the row-MAC vector the store library's binder is checked against
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
// tests/vectors/row_mac.txt: "Name = value" lines, a quoted value is text,
// any other hexadecimal (run-tests.sh names the directory).
$vectors = [];
$record = [];
foreach (file(getenv('KARVEX_VECTOR_DIR') . '/row_mac.txt', FILE_IGNORE_NEW_LINES) as $line) {
    if (preg_match('/^(\w+) = (.*)$/', $line, $m)) {
        $record[$m[1]] = preg_match('/^"(.*)"$/', $m[2], $q) ? $q[1] : $m[2];
    } elseif ($line === '' && $record !== []) {
        $vectors[] = $record;
        $record = [];
    }
}
if ($record !== []) $vectors[] = $record;

$dir = sys_get_temp_dir() . '/brisalo-row-mac-' . getmypid();
@mkdir($dir, 0700);
foreach ($vectors as $i => $v) {
    // The store key is read at startup: a PHP process of its own with it.
    file_put_contents("$dir/store.key", $v['Key'] . "\n");
    chmod("$dir/store.key", 0600);
    $args = [...brisalo_php(), '-d', "brisalo.store_key_file=$dir/store.key",
             '-r', 'echo Brisalo_RowMac($argv[1], $argv[2], $argv[3], isset($argv[4]) ? (int)$argv[4] : null);',
             '--', $v['Table'], $v['RowKey'], $v['Token'], ...(isset($v['Digits']) ? [$v['Digits']] : [])];
    $p = proc_open($args, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $mac = stream_get_contents($pipes[1]);
    proc_close($p);
    echo "vector $i: ", $mac === $v['Mac'] ? 'matches' : "differs: '$mac' for {$v['Mac']}", "\n";
}
unlink("$dir/store.key");
rmdir($dir);
?>
--EXPECT--
vector 0: matches
vector 1: matches
