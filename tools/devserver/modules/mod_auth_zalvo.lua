-- Accounts of the development server: password, the mobile number the account
-- look-up also accepts, the account status ("normal", "lock", "dimission",
-- "delete") and the SIP account. A deleted account can no longer log in.
local usermanager = require "core.usermanager";
local new_sasl = require "util.sasl".new;
local saslprep = require "util.encodings".stringprep.saslprep;
local nodeprep = require "util.encodings".stringprep.nodeprep;
local secure_equals = require "util.hashes".equals;
local json = require "util.json";

local lib = module:require("zalvo_common");
local host = module.host;
local accounts = module:open_store("accounts");

local function can_login(account)
	return account and account.status ~= "delete" and not account.disabled;
end

local provider = {};

function provider.test_password(username, password)
	local account = accounts:get(username);
	password = saslprep(password);
	if not password or not can_login(account) then
		return nil, "Auth failed. Invalid username or password.";
	end
	if secure_equals(password, saslprep(account.password)) then return true; end
	return nil, "Auth failed. Invalid username or password.";
end

function provider.get_password(username)
	local account = accounts:get(username);
	if not can_login(account) then return nil; end
	return account.password;
end

function provider.set_password(username, password)
	local account = accounts:get(username);
	password = saslprep(password);
	if not account or not password then return nil, "Account not available."; end
	account.password = password;
	return accounts:set(username, account);
end

function provider.user_exists(username)
	return can_login(accounts:get(username)) and true or nil;
end

function provider.users()
	return accounts:users();
end

function provider.create_user(username, password)
	password = saslprep(password or "");
	if not password then return nil, "Password fails SASLprep."; end
	return accounts:set(username, { password = password, status = "normal" });
end

function provider.delete_user(username)
	return accounts:set(username, nil);
end

function provider.get_sasl_handler()
	return new_sasl(host, {
		plain = function(_, username, realm)
			local password = usermanager.get_password(username, realm);
			if not password then return "", nil; end
			return password, true;
		end,
	});
end

module:provides("auth", provider);

-- Account operations for the other modules (JSON-RPC, control channel).
local api = {};

-- Creates or updates an account from a record {name, password, mobile, display,
-- status, sip}; fields left out keep their values.
function api.put(record)
	local name = record.name and nodeprep(tostring(record.name));
	if not name or name == "" then return nil, "bad user name"; end
	local account = accounts:get(name) or { status = "normal" };
	for _, key in ipairs({ "password", "mobile", "display", "status", "sip", "disabled" }) do
		if record[key] ~= nil then account[key] = record[key]; end
	end
	if account.password == nil then account.password = ""; end
	if account.mobile ~= nil then account.mobile = tostring(account.mobile); end
	local ok, err = accounts:set(name, account);
	if not ok then return nil, err; end
	return name, account;
end

function api.get(name)
	name = name and nodeprep(name);
	if not name then return nil; end
	return accounts:get(name);
end

-- The account look-up key is the user name, the mobile number or the bare JID.
function api.find(key)
	if type(key) ~= "string" or key == "" then return nil; end
	local node, at_host = key:match("^([^@]+)@(.+)$");
	if node and at_host ~= host then return nil; end
	local name = nodeprep(node or key);
	local account = name and accounts:get(name);
	if account then return name, account; end
	for user in accounts:users() do
		local candidate = accounts:get(user);
		if candidate and candidate.mobile == key then return user, candidate; end
	end
	return nil;
end

function api.list()
	local list = {};
	for user in accounts:users() do list[#list + 1] = user; end
	table.sort(list);
	return list;
end

lib.state.accounts = api;

-- Seed accounts from the users file the start script wrote; accounts that exist
-- already (a restart) keep their state.
local users_file = module:get_option_path("zalvo_users_file");
if users_file then
	local f = io.open(users_file);
	if f then
		local users = json.decode(f:read("*a"));
		f:close();
		for _, user in ipairs(users or {}) do
			if not api.get(user.name) then
				local ok, err = api.put(user);
				if not ok then module:log("error", "user %s: %s", tostring(user.name), tostring(err)); end
			end
		end
	else
		module:log("error", "cannot read %s", users_file);
	end
end
