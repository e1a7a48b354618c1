<?php

declare(strict_types=1);

namespace Karvex;

/** The token store could not do its work (a failed statement, a column that does not hold text). */
class StoreException extends \RuntimeException
{
}
