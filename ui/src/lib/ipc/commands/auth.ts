import { defaultInvoker, type Invoker } from '../invoker';

export interface UserInfo {
  id?: string;
  email?: string | null;
  display_name?: string | null;
  avatar_url?: string | null;
}

export interface UserAuthStatus {
  has_credentials?: boolean;
  is_signed_in: boolean;
  user?: UserInfo | null;
}

export function getUserAuthStatus(call: Invoker = defaultInvoker): Promise<UserAuthStatus> {
  return call<UserAuthStatus>('get_user_auth_status');
}
