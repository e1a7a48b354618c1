--TEST--
Brisalo_RowMac: the row-MAC vector the store library's binder is checked against
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
foreach (vectors('row_mac.txt') as $i => $v) {
    $mac = output_with_key('brisalo.store_key_file', $v['Key'],
        'echo Brisalo_RowMac($argv[1], $argv[2], $argv[3], isset($argv[4]) ? (int)$argv[4] : null);',
        [$v['Table'], $v['RowKey'], $v['Token'], ...(isset($v['Digits']) ? [$v['Digits']] : [])]);
    echo "vector $i: ", $mac === $v['Mac'] ? 'matches' : "differs: '$mac' for {$v['Mac']}", "\n";
}
?>
--EXPECT--
vector 0: matches
vector 1: matches
