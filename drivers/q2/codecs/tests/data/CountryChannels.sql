-- The country-channel database the tests build: the two tables and the
-- columns the driver reads, with a few countries chosen for the cases.
CREATE TABLE Country (name TEXT, cnname TEXT, code TEXT);
CREATE TABLE CountryChannel (
    Id INTEGER,
    CountryCode TEXT,
    "2G_HT20" TEXT, "2G_HT40_Plus" TEXT, "2G_HT40_Minus" TEXT,
    "5G_HT20" TEXT, "5G_HT40_Plus" TEXT, "5G_HT40_Minus" TEXT, "5G_HT80" TEXT
);

INSERT INTO Country VALUES ('United States', '美国', 'US');
INSERT INTO Country VALUES ('China', '中国', 'CN');
INSERT INTO Country VALUES ('Korea', '韩国', 'KR');
INSERT INTO Country VALUES ('Cote d''Ivoire', '科特迪瓦', 'CI');
INSERT INTO Country VALUES ('Canada', '加拿大', 'CA');
-- A name that looks almost like a code.
INSERT INTO Country VALUES ('U1', NULL, 'KR');

-- US allows 52 at 5 GHz here, which the built-in table does not.
INSERT INTO CountryChannel VALUES (9, 'US', '1,2,3,4,5,6,7,8,9,10,11', '1,2,3,4,5,6,7', '5,6,7,8,9,10,11',
    '36,40,44,48,52,56,60,64,149,153,157,161,165', '36,44,52,60,149,157', '40,48,56,64,153,161',
    '36,40,44,48,149,153,157,161');
-- CN lacks 157 at 5 GHz HT20 here, which the built-in table has.
INSERT INTO CountryChannel VALUES (0, 'CN', '1,2,3,4,5,6,7,8,9,10,11,12,13', '1,2,3,4,5,6,7,8,9',
    '5,6,7,8,9,10,11,12,13', '36,40,44,48,149,153', '36,44,149', '40,48,153', '36,40,44,48,149,153');
-- KR: no HT40 at 2.4 GHz (NULL columns).
INSERT INTO CountryChannel VALUES (6, 'KR', '1,2,3,4,5,6,7,8,9,10,11,12,13', NULL, NULL,
    '36,40,44,48,149,153,157,161', '36,44,149,157', '40,48,153,161', NULL);
INSERT INTO CountryChannel VALUES (46, 'CI', '1,2,3,4,5,6,7,8,9,10,11,12,13', '1,2,3', '5,6,7', '36,40', '36', '40',
    '36,40');
-- CA: a list with pieces that are not numbers.
INSERT INTO CountryChannel VALUES (13, 'CA', '1, 2,x,,3,11', NULL, NULL, '36', NULL, NULL, NULL);
-- A row without an id.
INSERT INTO CountryChannel VALUES (NULL, 'ZZ', '1', NULL, NULL, NULL, NULL, NULL, NULL);
